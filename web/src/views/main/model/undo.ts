// The undo and redo history of the user's library edits. Each edit goes through here, reads the
// state it is about to change, sends the real command, and on success records how to reverse
// and repeat it. One manager per main window.
import type { ItemDetail, VFolderRow } from "../../../api/generated/commands";
import * as keyed from "../../../api/generated/keyed";
import * as plain from "../../../api/generated/plain";

export type UndoKind =
  | "rating"
  | "label"
  | "note"
  | "tagsAdd"
  | "tagsRemove"
  | "folderAdd"
  | "folderRemove"
  | "trash"
  | "restore"
  | "folderRename"
  | "folderMove";

/** The commands the history sends; the command client by default, fakes in tests. */
export type UndoClient = Pick<typeof plain, "item_detail" | "list_vfolders"> &
  Pick<
    typeof keyed,
    | "set_rating_many"
    | "set_label_many"
    | "set_note"
    | "add_tags"
    | "remove_tags"
    | "add_to_vfolder"
    | "remove_from_vfolder"
    | "trash_items"
    | "restore_items"
    | "rename_vfolder"
    | "move_vfolder"
  >;

/** What a trash step needs; see `trashItems`. */
export type TrashClient = Pick<UndoClient, "item_detail" | "trash_items" | "restore_items">;

export const commandClient: UndoClient = {
  item_detail: plain.item_detail,
  list_vfolders: plain.list_vfolders,
  set_rating_many: keyed.set_rating_many,
  set_label_many: keyed.set_label_many,
  set_note: keyed.set_note,
  add_tags: keyed.add_tags,
  remove_tags: keyed.remove_tags,
  add_to_vfolder: keyed.add_to_vfolder,
  remove_from_vfolder: keyed.remove_from_vfolder,
  trash_items: keyed.trash_items,
  restore_items: keyed.restore_items,
  rename_vfolder: keyed.rename_vfolder,
  move_vfolder: keyed.move_vfolder,
};

export interface UndoEntry {
  kind: UndoKind;
  at: number;
  undo: () => Promise<void>;
  redo: () => Promise<void>;
  key?: string;
}

export const UNDO_LIMIT = 50;
export const NOTE_MERGE_MS = 3000;
export const SNAPSHOT_BATCH = 32;

type Snapshot = Map<number, ItemDetail>;
type Built = Omit<UndoEntry, "at" | "kind"> | null;

const lower = (s: string) => s.toLowerCase();

/** Runs the steps one after the other. */
const inTurn = (steps: (() => Promise<unknown>)[]) => async () => {
  for (const s of steps) await s();
};

/** Groups ids by a key, keeping the order in which each key first appears. */
function groupBy<K>(ids: number[], keyOf: (id: number) => K): Map<K, number[]> {
  const m = new Map<K, number[]>();
  for (const id of ids) {
    const k = keyOf(id);
    const g = m.get(k);
    if (g) g.push(id);
    else m.set(k, [id]);
  }
  return m;
}

/** A folder's parent as it counts for ordering, and its index among its siblings. */
export function folderPosition(list: readonly VFolderRow[], id: number): { parentId: number | null; index: number } | null {
  const ids = new Set(list.map((f) => f.id));
  const parentOf = (f: VFolderRow) => (f.parentId !== null && f.parentId !== undefined && ids.has(f.parentId) ? f.parentId : null);
  const me = list.find((f) => f.id === id);
  if (!me) return null;
  const parent = parentOf(me);
  const siblings = list.filter((f) => parentOf(f) === parent).sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
  return { parentId: parent, index: siblings.findIndex((f) => f.id === id) };
}

export class UndoManager {
  private undoStack: UndoEntry[] = [];
  private redoStack: UndoEntry[] = [];
  private readonly listeners = new Set<() => void>();
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly client: UndoClient = commandClient,
    private readonly now: () => number = () => Date.now(),
  ) {}

  // ---- history ----

  canUndo = (): boolean => this.undoStack.length > 0;
  canRedo = (): boolean => this.redoStack.length > 0;

  /** The kinds on the stacks, oldest first; for views and tests. */
  kinds(): { undo: UndoKind[]; redo: UndoKind[] } {
    return { undo: this.undoStack.map((e) => e.kind), redo: this.redoStack.map((e) => e.kind) };
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  };

  clear = (): void => {
    this.undoStack = [];
    this.redoStack = [];
    this.notify();
  };

  undo = (): Promise<UndoKind | undefined> => this.enqueue(() => this.replay(this.undoStack, this.redoStack, "undo"));
  redo = (): Promise<UndoKind | undefined> => this.enqueue(() => this.replay(this.redoStack, this.undoStack, "redo"));

  private notify(): void {
    for (const fn of [...this.listeners]) fn();
  }

  private enqueue<T>(op: () => Promise<T>): Promise<T> {
    const run = this.queue.then(op, op);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async replay(from: UndoEntry[], to: UndoEntry[], way: "undo" | "redo"): Promise<UndoKind | undefined> {
    const entry = from.pop();
    if (!entry) return undefined;
    try {
      await entry[way]();
    } catch (err) {
      from.push(entry);
      this.notify();
      throw err;
    }
    to.push(entry);
    this.notify();
    return entry.kind;
  }

  private record(kind: UndoKind, built: Built): void {
    if (!built) return;
    const entry: UndoEntry = { kind, at: this.now(), ...built };
    this.redoStack = [];
    const top = this.undoStack[this.undoStack.length - 1];
    if (entry.key !== undefined && top && top.key === entry.key && entry.at - top.at < NOTE_MERGE_MS) {
      top.redo = entry.redo;
      top.at = entry.at;
    } else {
      this.undoStack.push(entry);
      if (this.undoStack.length > UNDO_LIMIT) this.undoStack.splice(0, this.undoStack.length - UNDO_LIMIT);
    }
    this.notify();
  }

  /** The frame every edit shares: read the before state, send, record. */
  private edit<B, R>(kind: UndoKind, before: () => Promise<B>, send: () => Promise<R>, build: (b: B) => Built): Promise<R> {
    return this.enqueue(async () => {
      let state: { ok: true; value: B } | { ok: false };
      try {
        state = { ok: true, value: await before() };
      } catch {
        state = { ok: false };
      }
      const result = await send();
      if (state.ok) this.record(kind, build(state.value));
      return result;
    });
  }

  private snapshot(ids: readonly number[]): Promise<Snapshot> {
    return this.snapshotWith(this.client, ids);
  }

  private async snapshotWith(client: Pick<UndoClient, "item_detail">, ids: readonly number[]): Promise<Snapshot> {
    const snap: Snapshot = new Map();
    for (let i = 0; i < ids.length; i += SNAPSHOT_BATCH) {
      const batch = ids.slice(i, i + SNAPSHOT_BATCH);
      const got = await Promise.all(batch.map((id) => client.item_detail({ id }).then((d) => d, () => null)));
      got.forEach((d, j) => {
        if (d) snap.set(batch[j], d);
      });
    }
    return snap;
  }

  private itemEdit<R>(kind: UndoKind, ids: readonly number[], send: () => Promise<R>, build: (s: Snapshot, present: number[]) => Built) {
    const list = [...ids];
    return this.edit(kind, () => this.snapshot(list), send, (s) => build(s, list.filter((id) => s.has(id))));
  }

  // ---- the eleven edits ----

  setRating = (ids: number[], rating: number) =>
    this.itemEdit("rating", ids, () => this.client.set_rating_many({ ids, rating }), (s, present) => {
      const changed = present.filter((id) => s.get(id)!.item.rating !== rating);
      if (!changed.length) return null;
      const groups = groupBy(changed, (id) => s.get(id)!.item.rating);
      return {
        undo: inTurn([...groups].map(([old, g]) => () => this.client.set_rating_many({ ids: g, rating: old }))),
        redo: async () => void (await this.client.set_rating_many({ ids: changed, rating })),
      };
    });

  setLabel = (ids: number[], label: string | null) =>
    this.itemEdit("label", ids, () => this.client.set_label_many({ ids, label }), (s, present) => {
      const labelOf = (id: number) => s.get(id)!.item.label ?? null;
      const changed = present.filter((id) => labelOf(id) !== (label ?? null));
      if (!changed.length) return null;
      const groups = groupBy(changed, labelOf);
      return {
        undo: inTurn([...groups].map(([old, g]) => () => this.client.set_label_many({ ids: g, label: old }))),
        redo: async () => void (await this.client.set_label_many({ ids: changed, label })),
      };
    });

  setNote = (id: number, note: string) =>
    this.edit(
      "note",
      () => this.client.item_detail({ id }),
      () => this.client.set_note({ id, note }),
      (d) => {
        if (!d || d.note === note) return null;
        const old = d.note;
        return {
          undo: async () => void (await this.client.set_note({ id, note: old })),
          redo: async () => void (await this.client.set_note({ id, note })),
          key: `note:${id}`,
        };
      },
    );

  addTags = (ids: number[], tags: string[]) =>
    this.itemEdit("tagsAdd", ids, () => this.client.add_tags({ ids, tags }), (s, present) => {
      const per: [string, number[]][] = [];
      for (const tag of tags) {
        const g = present.filter((id) => !s.get(id)!.tags.some((t) => lower(t) === lower(tag)));
        if (g.length) per.push([tag, g]);
      }
      if (!per.length) return null;
      return {
        undo: inTurn(per.map(([tag, g]) => () => this.client.remove_tags({ ids: g, tags: [tag] }))),
        redo: inTurn(per.map(([tag, g]) => () => this.client.add_tags({ ids: g, tags: [tag] }))),
      };
    });

  removeTags = (ids: number[], tags: string[]) =>
    this.itemEdit("tagsRemove", ids, () => this.client.remove_tags({ ids, tags }), (s, present) => {
      const wanted = new Set(tags.map(lower));
      const per = new Map<string, number[]>();
      for (const id of present) {
        for (const carried of s.get(id)!.tags) {
          if (!wanted.has(lower(carried))) continue;
          const g = per.get(carried);
          if (g) {
            if (!g.includes(id)) g.push(id);
          } else per.set(carried, [id]);
        }
      }
      if (!per.size) return null;
      return {
        undo: inTurn([...per].map(([name, g]) => () => this.client.add_tags({ ids: g, tags: [name] }))),
        redo: inTurn([...per].map(([name, g]) => () => this.client.remove_tags({ ids: g, tags: [name] }))),
      };
    });

  addToVFolder = (folderId: number, ids: number[]) =>
    this.itemEdit("folderAdd", ids, () => this.client.add_to_vfolder({ id: folderId, ids }), (s, present) => {
      const changed = present.filter((id) => !s.get(id)!.vfolders.some((v) => v.id === folderId));
      if (!changed.length) return null;
      return {
        undo: async () => void (await this.client.remove_from_vfolder({ id: folderId, ids: changed })),
        redo: async () => void (await this.client.add_to_vfolder({ id: folderId, ids: changed })),
      };
    });

  removeFromVFolder = (folderId: number, ids: number[]) =>
    this.itemEdit("folderRemove", ids, () => this.client.remove_from_vfolder({ id: folderId, ids }), (s, present) => {
      const changed = present.filter((id) => s.get(id)!.vfolders.some((v) => v.id === folderId));
      if (!changed.length) return null;
      return {
        undo: async () => void (await this.client.add_to_vfolder({ id: folderId, ids: changed })),
        redo: async () => void (await this.client.remove_from_vfolder({ id: folderId, ids: changed })),
      };
    });

  /**
   * `via` sends the step and its reversal through another client: a dialog that
   * holds an older library's key keeps using it, so a later undo cannot touch
   * the library opened since.
   */
  trashItems = (ids: number[], via?: TrashClient) => {
    const c = via ?? this.client;
    const list = [...ids];
    return this.edit("trash", () => this.snapshotWith(c, list), () => c.trash_items({ ids: list }), (s) => {
      const changed = list.filter((id) => s.has(id) && !s.get(id)!.item.trashed);
      if (!changed.length) return null;
      return {
        undo: async () => void (await c.restore_items({ ids: changed })),
        redo: async () => void (await c.trash_items({ ids: changed })),
      };
    });
  };

  restoreItems = (ids: number[]) =>
    this.itemEdit("restore", ids, () => this.client.restore_items({ ids }), (s, present) => {
      const changed = present.filter((id) => s.get(id)!.item.trashed);
      if (!changed.length) return null;
      return {
        undo: async () => void (await this.client.trash_items({ ids: changed })),
        redo: async () => void (await this.client.restore_items({ ids: changed })),
      };
    });

  renameVFolder = (id: number, name: string) =>
    this.edit(
      "folderRename",
      () => this.client.list_vfolders(),
      () => this.client.rename_vfolder({ id, name }),
      (list) => {
        const f = list.find((x) => x.id === id);
        if (!f || f.name === name) return null;
        const old = f.name;
        return {
          undo: async () => void (await this.client.rename_vfolder({ id, name: old })),
          redo: async () => void (await this.client.rename_vfolder({ id, name })),
        };
      },
    );

  moveVFolder = (id: number, parentId: number | null, index: number) =>
    this.edit(
      "folderMove",
      () => this.client.list_vfolders(),
      () => this.client.move_vfolder({ id, parentId, index }),
      (list) => {
        const old = folderPosition(list, id);
        if (!old) return null;
        return {
          undo: async () => void (await this.client.move_vfolder({ id, parentId: old.parentId, index: old.index })),
          redo: async () => void (await this.client.move_vfolder({ id, parentId, index })),
        };
      },
    );
}

/** The translation key naming a kind in "Undone: {what}". */
export const undoKindKey = (kind: UndoKind) => `undo.k.${kind}`;
