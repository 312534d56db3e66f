# Writes the hand-made seeds of the program fuzzer (tests/fuzz/corpus/program):
# inputs that reach a whole update, in the order its decoder consumes them
# (FuzzedDataProvider takes integers from the end of the data, most
# significant byte first). Usage: program_seeds.py DIRECTORY
import sys
def enc(values):
    out=[]
    for lo,hi,v in values:
        r=hi-lo; x=v-lo; bs=[]
        n=0
        while n<8 and (r>>(8*n))>0: n+=1
        for i in range(n): bs.append((x>>(8*(n-1-i)))&0xFF)
        out+=bs
    return bytes(reversed(out))
# other_triple: the drive's page carries a valid triple that is not the image's.
def device(loader=False, model=0, target=0, unit_attention=1, other_triple=False):
    page=[(0,1,1),(0,1,0),(0,1,0),(0,1,0),(0,3,1)] if other_triple else [(0,1,0)]
    return [(0,7,target),(0,3,0 if loader else 1),(0,1,0),(0,9,0),(0,7,1),(0,10,model),(0,7,1),(0,7,0),(0,7,1),(0,7,1),
            (0,7,1),(0,7,1),(0,3,2),(0,4,2)]+page+[(0,3,1),(0,5,2),(0,3,unit_attention),(0,3,0),(0,2,0),(0,3,0),(0,5,1)]
user=[(0,1,1),(0,1,0),(0,1,0),(0,1,0),(0,1,0)]
# Short answers, read after the user's answers: per drive their count, then
# each one's command (index into kCommands), first call, call count and bytes
# (an index into the one-byte-short list).
COMMANDS=['inquiry','test_unit_ready','start_stop_unit','prevent_allow_medium_removal','read_flash_size',
          'read_identification','read_drive_info','read_settings_page','write_settings_page','program_flash',
          'read_memory','write_memory','finish_download','any']
ONE_SHORT=[0,3,7,35,49,83,99,127,135,16429,32767]
def shorts(*answers):
    out=[(0,2,len(answers))]
    for command,from_call,moved in answers:
        out+=[(0,13,COMMANDS.index(command)),(1,40,from_call),(0,1,1),(1,3,1),(0,2,0),(0,10,ONE_SHORT.index(moved))]
    return out
seeds={
 'default_drive_updated': [(1,2,1),(0,3,1)]+device()+user,
 'drive_in_loader_updated': [(1,2,1),(0,3,1)]+device(loader=True)+user,
 'two_drives_two_adapters': [(1,2,2),(0,3,2),(0,1,0)]+device()+[(0,1,1)]+device(target=3)+user,
 'settings_page_answered_short': [(1,2,1),(0,3,1)]+device(other_triple=True)+user+shorts(('read_settings_page',1,99)),
 'chunk_taken_short': [(1,2,1),(0,3,1)]+device()+user+shorts(('write_memory',3,32767)),
 'inquiry_short_beside_a_loader': [(1,2,1),(0,3,2)]+device(loader=True)+device(target=1)+user+shorts()
                                  +shorts(('inquiry',1,7)),
}
for name,v in seeds.items(): open(sys.argv[1]+'/'+name,'wb').write(enc(v))
