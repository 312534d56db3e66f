#!/bin/sh
# start-beside-manager MANAGER PROGRAM [ARGUMENT...]
#
# Starts Burnkit with MANAGER as its ASPI manager without handing it the
# manager's own file. The program loads wnaspi32.dll from its current
# directory, and once an update has completed and the restart is accepted it
# deletes that file, as its design asks. Started in the directory of an
# installed (or built) manager, it would delete the manager itself, and every
# later start would find no drive. So it runs in a directory of this run
# alone, private to the user, that holds nothing but a link named
# wnaspi32.dll to MANAGER: the deletion takes the link.
#
# The program replaces this script (exec), so it keeps this process, its
# signals and its exit code. Its directory, empty or holding the link, is
# removed by a later start once the program has ended.
set -u

if [ $# -lt 2 ]; then
  echo "usage: start-beside-manager MANAGER PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
manager=$1
program=$2
shift 2
case $manager in /*) ;; *) manager=$(pwd)/$manager ;; esac

# True when $1 is a directory (not a link) of this user that neither group
# nor others may write to: nobody else can add, rename or remove what is in it.
private_directory() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] &&
    [ -z "$(find "$1" -maxdepth 0 -perm /022 2>/dev/null)" ]
}

# The runtime directory of the session when it is ours, else the system's
# temporary directory, where mktemp makes a directory nobody can foresee.
parent=/tmp
case ${XDG_RUNTIME_DIR:-} in
  /*) private_directory "$XDG_RUNTIME_DIR" && parent=$XDG_RUNTIME_DIR ;;
esac

# Directories of earlier runs whose program has ended. Each is named after
# the process that ran in it; one whose process still runs (or whose number
# is taken by another process by now) is left for a later start.
for old in "$parent"/burnkit-run.*.*; do
  [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] || continue
  pid=${old#"$parent"/burnkit-run.}
  pid=${pid%%.*}
  case $pid in '' | *[!0-9]*) continue ;; esac
  [ -d "/proc/$pid" ] && continue
  rm -f -- "$old/wnaspi32.dll"
  rmdir -- "$old" 2>/dev/null
done

if ! run=$(mktemp -d "$parent/burnkit-run.$$.XXXXXXXX"); then
  echo "burnkit: no directory of its own to run in can be made in $parent" >&2
  exit 1
fi
# From here on everything is relative to the directory itself, so that
# nothing done to the path's parent can put another directory in its place.
cd "$run" || exit 1
if ! private_directory .; then
  echo "burnkit: the directory made to run in, $run, is not private to this user" >&2
  exit 1
fi
# Without the manager the directory stays empty and the program says that it
# finds no drive.
if [ -e "$manager" ]; then
  ln -s "$manager" wnaspi32.dll || exit 1
fi
exec "$program" "$@"
