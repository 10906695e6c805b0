// While the shell holds a drag over the window, a drag that started in the
// page (a thumbnail dragged onto a sidebar folder) would get no page events.
// The bridge records what that drag carries and replays the shell's over,
// drop and leave as page drag events on the element under the pointer. When
// real page events arrive, it stays out of the way.

export const FORGET_AFTER_END_MS = 1500;

interface DragRecord {
  data: [string, string][];
  effect: string;
  real: boolean;
}

/** The transfer object a replayed event carries; WebKit's own when it can be built. */
function makeTransfer(data: readonly [string, string][], effect: string): DataTransfer {
  if (typeof DataTransfer === "function") {
    try {
      const dt = new DataTransfer();
      for (const [type, value] of data) dt.setData(type, value);
      dt.effectAllowed = effect as DataTransfer["effectAllowed"];
      return dt;
    } catch {
      // fall through to the plain stand-in
    }
  }
  const store = new Map(data);
  const stand = {
    dropEffect: "none",
    effectAllowed: effect,
    get types() {
      return [...store.keys()];
    },
    files: [] as unknown as FileList,
    items: [] as unknown as DataTransferItemList,
    getData: (type: string) => store.get(type) ?? "",
    setData: (type: string, value: string) => void store.set(type, value),
    clearData: (type?: string) => (type === undefined ? store.clear() : void store.delete(type)),
    setDragImage: () => {},
  };
  return stand as unknown as DataTransfer;
}

function makeEvent(
  type: string,
  x: number,
  y: number,
  related: Element | null,
  transfer: DataTransfer,
): Event {
  const init = { bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y, relatedTarget: related };
  if (typeof DragEvent === "function") {
    try {
      return new DragEvent(type, { ...init, dataTransfer: transfer });
    } catch {
      // fall through
    }
  }
  const ev = new MouseEvent(type, init);
  Object.defineProperty(ev, "dataTransfer", { value: transfer });
  return ev;
}

export class DragBridge {
  private record: DragRecord | null = null;
  private target: Element | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly doc: Document = document) {}

  /** A page drag is under way. */
  get active(): boolean {
    return this.record !== null;
  }

  /** Listens on the page's window; answers the function that stops. */
  install(): () => void {
    const win = this.doc.defaultView;
    if (!win) return () => {};
    // Bubble phase: the dragged element's own handler has filled the data by then.
    const start = (e: Event) => this.onStart(e as DragEvent);
    const real = (e: Event) => this.onPageEvent(e.isTrusted);
    const end = () => this.onEnd();
    win.addEventListener("dragstart", start);
    win.addEventListener("dragover", real, true);
    win.addEventListener("drop", real, true);
    win.addEventListener("dragend", end, true);
    return () => {
      win.removeEventListener("dragstart", start);
      win.removeEventListener("dragover", real, true);
      win.removeEventListener("drop", real, true);
      win.removeEventListener("dragend", end, true);
      this.clearTimer();
    };
  }

  onStart(e: DragEvent): void {
    this.clearTimer();
    this.record = null;
    this.target = null;
    const dt = e.dataTransfer;
    const data: [string, string][] = [];
    if (dt) {
      for (const type of Array.from(dt.types ?? [])) {
        if (type === "Files") continue;
        try {
          data.push([type, dt.getData(type)]);
        } catch {
          // a type whose value cannot be read is left out
        }
      }
    }
    const effect = dt?.effectAllowed;
    this.record = { data, effect: effect && effect !== "uninitialized" ? effect : "all", real: false };
  }

  /** A page dragover or drop: a trusted one means the page gets real events for this drag. */
  onPageEvent(trusted: boolean): void {
    if (trusted && this.record) this.record.real = true;
  }

  onEnd(): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.record = null;
      this.target = null;
    }, FORGET_AFTER_END_MS);
  }

  replay(kind: "over" | "drop" | "leave", x: number, y: number): void {
    const rec = this.record;
    if (!rec || rec.real) return;
    const send = (type: string, to: Element, related: Element | null) =>
      to.dispatchEvent(makeEvent(type, x, y, related, makeTransfer(rec.data, rec.effect)));
    if (kind === "leave") {
      if (this.target) send("dragleave", this.target, null);
      this.target = null;
      return;
    }
    const el = this.doc.elementFromPoint(x, y);
    if (el !== this.target) {
      const old = this.target;
      if (old) send("dragleave", old, el);
      if (el) send("dragenter", el, old);
      this.target = el;
    }
    const to = this.target;
    if (!to) {
      if (kind === "drop") this.record = null;
      return;
    }
    const accepted = !send("dragover", to, null);
    if (kind === "drop") {
      send(accepted ? "drop" : "dragleave", to, null);
      this.target = null;
      this.record = null;
    }
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
