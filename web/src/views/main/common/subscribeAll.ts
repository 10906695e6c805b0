// Subscribing to many events at once, with one function that ends them all,
// also when the view goes away before every subscription has answered.
export type Subscribe = () => Promise<() => void>;

export function subscribeAll(subs: readonly Subscribe[]): () => void {
  let gone = false;
  const ends: (() => void)[] = [];
  for (const sub of subs) {
    sub().then(
      (end) => {
        if (gone) end();
        else ends.push(end);
      },
      () => {},
    );
  }
  return () => {
    gone = true;
    for (const end of ends.splice(0)) end();
  };
}
