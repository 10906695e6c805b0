// Whether the component is still mounted: answers that come after it has gone
// are dropped.
import { useEffect, useRef } from "react";

export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
