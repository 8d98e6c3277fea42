// The peer of bitmap_bench: the same 512 x 512 grey picture through the image() of the
// receipt-printer encoder most used in the npm registry, thresholded, ESC/POS raster.
// Run by scripts/bench.sh with the package installed beside the build; prints the median
// of 25 runs after 5 to warm up.
import ReceiptPrinterEncoder from '@point-of-sale/receipt-printer-encoder';

const side = 512;
function grey(x, y) {
    const dx = x - side / 2, dy = y - side / 2;
    return (dx * dx + dy * dy < 200 * 200 ? (x ^ y) : Math.floor((x + y) / 4)) & 255;
}
const data = new Uint8ClampedArray(side * side * 4);
for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
        const at = 4 * (y * side + x), g = grey(x, y);
        data[at] = data[at + 1] = data[at + 2] = g;
        data[at + 3] = 255;
    }
}
const picture = { data, width: side, height: side };
const once = () =>
    new ReceiptPrinterEncoder({ language: 'esc-pos' }).image(picture, side, side, 'threshold').encode();
for (let i = 0; i < 5; i++) once();
const times = [];
let bytes = 0;
for (let i = 0; i < 25; i++) {
    const t0 = performance.now();
    bytes = once().length;
    times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
console.log(`npm encoder image() 512x512: ${(times[12] * 1000).toFixed(0)} us median, ${bytes} bytes`);
