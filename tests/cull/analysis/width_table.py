#!/usr/bin/env python3
# Independent double-precision build of the edge-width table; prints, for each
# width bin b = 0..47, the first table index whose entry is at most b. The
# edge tests hold these numbers (kFirstAtMost).
import math
def erf(a):
    s=-1 if a<0 else 1; a=abs(a); u=1/(1+0.3275911*a)
    return s*(1-(0.254829592*u-0.284496736*u**2+1.421413741*u**3-1.453152027*u**4+1.061405429*u**5)*math.exp(-a*a))
def Gi(t): return t*(1+erf(t/math.sqrt(2)))/2+math.exp(-t*t/2)/2.5066282746310002
def conv(v,k):
    h=len(k)//2; n=len(v)
    return [sum(k[j]*v[min(max(c+j-h,0),n-1)] for j in range(len(k))) for c in range(n)]
def ratio(s):
    tot=0
    for k in range(8):
        b=27.5+k/8
        v=[s*(Gi((c+0.5-b)/s)-Gi((c-0.5-b)/s)) for c in range(56)]
        p1=conv(v,[.25,.5,.25]); k5=[1/16,4/16,6/16,4/16,1/16]; p2=conv(conv(p1,k5),k5)
        best=0; r=1.0
        for C in range(7,51):
            D=(p2[C]-p2[C-2])/2
            if abs(D)>best: best=abs(D); r=abs(((p1[C]-p1[C-2])/2)/D)
        tot+=r
    return tot/8
S=[0.1*160**(i/399) for i in range(400)]
R=[ratio(s) for s in S]
for i in range(398,-1,-1): R[i]=max(R[i],R[i+1])
T=[]
for k in range(4096):
    a=math.sqrt(1+8*(k+0.5)/4096)
    i=next((i for i in range(400) if a>=R[i]),None)
    if i==0: w=0.1
    elif i is None: w=16
    else:
        t=(R[i-1]-a)/(R[i-1]-R[i]) if R[i-1]>R[i] else 0
        w=math.exp(math.log(S[i-1])+t*(math.log(S[i])-math.log(S[i-1])))
    T.append(min(max(math.floor(math.log(4*w)/0.07220283130832765),0),47))
# first index k whose entry is <= b, for b = 47..0 (4096 when never)

firsts=[next((k for k in range(4096) if T[k]<=b),4096) for b in range(48)]
print(firsts)
