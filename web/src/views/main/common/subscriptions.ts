// Event subscriptions held for an effect's life: one that arrives after the
// effect has ended is stopped at once. The effect returns what this returns.
export function holdSubscriptions(starts: Promise<() => void>[]): () => void {
  let gone = false;
  const stops: (() => void)[] = [];
  for (const start of starts)
    start.then(
      (stop) => (gone ? stop() : stops.push(stop)),
      () => {},
    );
  return () => {
    gone = true;
    for (const stop of stops) stop();
  };
}
