#!/usr/bin/env python3
# Writes the seed PDFs of fuzz_pades_extractor: a small signed revision (DER and BER CMS), the
# same with a later update that changes the page, with one that adds validation data, with a
# second signature and with a document timestamp; a form whose field tree loops; and an unsigned
# file. podofo.pdf in the corpus is unsigned.pdf signed by podofosign.
#   fuzz/make_pades_seeds.py fuzz/corpus/pades_extractor
import re, sys
out = sys.argv[1]
def classic(page_extra, more=()):
    bodies = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" + page_extra + " >>"] + list(more)
    pdf = b"%PDF-1.4\n"
    offs = []
    for i, b in enumerate(bodies):
        offs.append(len(pdf)); pdf += f"{i+1} 0 obj\n{b}\nendobj\n".encode()
    x = len(pdf)
    pdf += f"xref\n0 {len(bodies)+1}\n0000000000 65535 f \n".encode()
    for o in offs: pdf += f"{o:010d} 00000 n \n".encode()
    pdf += f"trailer\n<< /Size {len(bodies)+1} /Root 1 0 R >>\nstartxref\n{x}\n%%EOF\n".encode()
    return pdf
def update(pdf, objs, size):
    prev = int(re.findall(rb"startxref\s+(\d+)", pdf)[-1])
    offs = {}
    for n, b in sorted(objs.items()):
        offs[n] = len(pdf); pdf += f"{n} 0 obj\n".encode() + b + b"\nendobj\n"
    x = len(pdf)
    pdf += b"xref\n" + b"".join(f"{n} 1\n{o:010d} 00000 n \n".encode() for n, o in offs.items())
    pdf += f"trailer\n<< /Size {size} /Root 1 0 R /Prev {prev} >>\nstartxref\n{x}\n%%EOF\n".encode()
    return pdf
def sign_update(pdf, objs, size, cmshex, pad=16):
    hexs = b"<" + cmshex + b"0" * pad + b">"
    objs = {n: b.replace(b"@SIG@", b"/ByteRange [0 XXXXXXXXXX YYYYYYYYYY ZZZZZZZZZZ] /Contents " + hexs) for n, b in objs.items()}
    pdf = update(pdf, objs, size)
    b = pdf.rindex(hexs); c = b + len(hexs); d = len(pdf) - c
    for k, v in ((b"XXXXXXXXXX", b), (b"YYYYYYYYYY", c), (b"ZZZZZZZZZZ", d)):
        pdf = pdf.replace(k, str(v).ljust(10).encode())
    return pdf
def signed(cmshex, pad=16):
    base = classic(" /Contents 4 0 R", ["<< /Length 15 >>\nstream\n0 0 m 10 10 l S\nendstream"])
    return sign_update(base, {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>", 5: b"<< /Fields [6 0 R] /SigFlags 3 >>",
                              6: b"<< /FT /Sig /T (S1) /V 7 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 132 /P 3 0 R >>",
                              7: b"<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached @SIG@ >>"}, 8, cmshex, pad)
s = signed(b"3003020105")
open(f"{out}/signed.pdf", "wb").write(s)
open(f"{out}/signed-ber.pdf", "wb").write(signed(b"3080308004010a00000000"))
open(f"{out}/changed-page.pdf", "wb").write(update(s, {9: b"<< /Length 9 >>\nstream\nBT (X) Tj ET\nendstream", 3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R >>"}, 10))
open(f"{out}/dss.pdf", "wb").write(update(s, {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /DSS << /Certs [9 0 R] /VRI << /ABC << /Cert [9 0 R] >> >> >> >>", 9: b"<< /Length 4 >>\nstream\n0\x82\x01\x00\nendstream"}, 10))
open(f"{out}/unsigned.pdf", "wb").write(classic(""))
open(f"{out}/twice.pdf", "wb").write(sign_update(s, {5: b"<< /Fields [6 0 R 8 0 R] /SigFlags 3 >>",
    8: b"<< /FT /Sig /T (S2) /V 9 0 R /Subtype /Widget /Rect [0 0 0 0] >>",
    9: b"<< /Type /Sig /SubFilter /ETSI.CAdES.detached @SIG@ >>"}, 10, b"3003020107"))
open(f"{out}/timestamp.pdf", "wb").write(sign_update(s, {5: b"<< /Fields [6 0 R 8 0 R] /SigFlags 3 >>",
    8: b"<< /FT /Sig /T (TS) /V 9 0 R /Subtype /Widget /Rect [0 0 0 0] /F 2 >>",
    9: b"<< /Type /DocTimeStamp /SubFilter /ETSI.RFC3161 @SIG@ >>"}, 10, b"3003020109"))
open(f"{out}/field-loop.pdf", "wb").write(update(s, {5: b"<< /Fields [8 0 R 6 0 R] >>",
    8: b"<< /T (A) /FT /Sig /Kids [9 0 R] >>", 9: b"<< /T (B) /Kids [8 0 R 6 0 R] >>"}, 10))
