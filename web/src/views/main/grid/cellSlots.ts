// Cells are keyed by slot, not by row, so that a scroll hands the elements of the rows it leaves
// to the rows it brings in. Keyed by row, a fast scroll made and dropped every cell in each frame;
// the engine frees a dropped element's memory only at a collection, which the page's small heap
// never asks for, so a minute of scrolling grew the page by hundreds of megabytes and the
// collection that came at last held one frame for a quarter of a second.

export class CellSlots {
  private slotOf = new Map<number, number>();
  private high = 0;

  /**
   * The slot of each id in `ids`: an id shown last time keeps its slot, a new one takes a slot
   * left free, else a new slot. Slots are unique within one call, also for an id given twice.
   */
  assign(ids: readonly number[]): number[] {
    const used = new Uint8Array(Math.max(this.high, ids.length));
    const out = new Array<number>(ids.length).fill(-1);
    ids.forEach((id, k) => {
      const s = this.slotOf.get(id);
      if (s !== undefined && !used[s]) {
        used[s] = 1;
        out[k] = s;
      }
    });
    let free = 0;
    const next = new Map<number, number>();
    ids.forEach((id, k) => {
      if (out[k] < 0) {
        while (used[free]) free++;
        used[free] = 1;
        out[k] = free;
      }
      if (!next.has(id)) next.set(id, out[k]);
      if (out[k] >= this.high) this.high = out[k] + 1;
    });
    this.slotOf = next;
    return out;
  }
}
