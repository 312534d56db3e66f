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
def device(loader=False, model=0, target=0, unit_attention=1):
    return [(0,7,target),(0,3,0 if loader else 1),(0,1,0),(0,9,0),(0,7,1),(0,10,model),(0,7,1),(0,7,0),(0,7,1),(0,7,1),
            (0,7,1),(0,7,1),(0,3,2),(0,4,2),(0,1,0),(0,3,1),(0,5,2),(0,3,unit_attention),(0,3,0),(0,2,0),(0,3,0),(0,5,1)]
user=[(0,1,1),(0,1,0),(0,1,0),(0,1,0),(0,1,0)]
seeds={
 'default_drive_updated': [(1,2,1),(0,3,1)]+device()+user,
 'drive_in_loader_updated': [(1,2,1),(0,3,1)]+device(loader=True)+user,
 'two_drives_two_adapters': [(1,2,2),(0,3,2),(0,1,0)]+device()+[(0,1,1)]+device(target=3)+user,
}
for name,v in seeds.items(): open(sys.argv[1]+'/'+name,'wb').write(enc(v))
