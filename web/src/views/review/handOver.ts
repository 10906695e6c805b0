// Pictures are given to the page, and let go of, a bounded number of pixels
// per frame: the engine takes in (or frees) each one inside the frame that
// does it, so four large previews arriving together would hold that frame
// for 100 ms.

/** Pixels handed over in one frame (a window-sized preview, or four of the largest tiles); a single larger step runs alone. */
export const PIXELS_PER_FRAME = 4.5 * 1024 * 1024;

interface Step {
  pixels: number;
  run: () => void;
}

const queue: Step[] = [];
let scheduled = false;

function frame(): void {
  scheduled = false;
  let spent = 0;
  while (queue.length > 0 && (spent === 0 || spent + queue[0].pixels <= PIXELS_PER_FRAME)) {
    const step = queue.shift()!;
    spent += step.pixels;
    step.run();
  }
  schedule();
}

function schedule(): void {
  if (scheduled || queue.length === 0) return;
  scheduled = true;
  requestAnimationFrame(frame);
}

/**
 * Runs `run` in a coming frame, after the steps asked before it; the returned
 * function drops it if it has not run yet (and says whether it dropped it).
 */
export function handOver(pixels: number, run: () => void): () => boolean {
  const step = { pixels, run };
  queue.push(step);
  schedule();
  return () => {
    const at = queue.indexOf(step);
    if (at < 0) return false;
    queue.splice(at, 1);
    return true;
  };
}
