// Fetches a preview and decodes it on this thread: the page's own decode of a
// 24 MP picture holds its frames for 100-250 ms.
export type Asked = { id: number; url: string } | { cancel: number };
export type Decoded = { id: number; bitmap: ImageBitmap } | { id: number; error: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<Asked>) => void) | null;
  postMessage(message: Decoded, transfer?: Transferable[]): void;
};

const fetching = new Map<number, AbortController>();

scope.onmessage = (e) => {
  const asked = e.data;
  if ("cancel" in asked) {
    fetching.get(asked.cancel)?.abort();
    return;
  }
  const { id, url } = asked;
  const abort = new AbortController();
  fetching.set(id, abort);
  void (async () => {
    try {
      const answer = await fetch(url, { signal: abort.signal });
      if (!answer.ok) throw new Error(`${answer.status} ${await answer.text()}`);
      const blob = await answer.blob();
      fetching.delete(id);
      const bitmap = await createImageBitmap(blob);
      scope.postMessage({ id, bitmap }, [bitmap]);
    } catch (err) {
      fetching.delete(id);
      scope.postMessage({ id, error: String(err) });
    }
  })();
};
