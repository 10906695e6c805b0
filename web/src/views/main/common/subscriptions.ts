// Event subscriptions made by an effect: each kept once it is in place, all
// ended by the effect's cleanup, and one that arrives after the cleanup ended
// at once.
export interface Subscriptions {
  keep: (p: Promise<() => void>) => void;
  end: () => void;
}

export function subscriptions(): Subscriptions {
  let gone = false;
  const stops: (() => void)[] = [];
  return {
    keep: (p) =>
      void p.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      ),
    end: () => {
      gone = true;
      for (const stop of stops.splice(0)) stop();
    },
  };
}
