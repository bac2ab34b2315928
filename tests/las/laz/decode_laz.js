// Decodes a LAZ file with the laz-perf package (WebAssembly) and writes its
// point records, in order, to a file: the independent decoder of the codec's
// tests. Usage: node decode_laz.js NODE_MODULES IN.laz OUT
'use strict';
const fs = require('fs');
const path = require('path');
const { createLazPerf } = require(path.join(process.argv[2], 'laz-perf'));

async function main() {
    const lp = await createLazPerf();
    const file = fs.readFileSync(process.argv[3]);
    const filePtr = lp._malloc(file.length);
    lp.HEAPU8.set(file, filePtr);
    const laz = new lp.LASZip();
    laz.open(filePtr, file.length);
    const count = laz.getCount();
    const length = laz.getPointLength();
    const out = Buffer.alloc(count * length);
    const pointPtr = lp._malloc(length);
    for (let i = 0; i < count; ++i) {
        laz.getPoint(pointPtr);
        out.set(lp.HEAPU8.subarray(pointPtr, pointPtr + length), i * length);
    }
    fs.writeFileSync(process.argv[4], out);
    laz.delete();
    lp._free(pointPtr);
    lp._free(filePtr);
}

main().catch((e) => {
    console.error(`decode_laz.js: ${e && e.message ? e.message : e}`);
    process.exit(1);
});
