// Stand-in for the main window until its views arrive.
import { useEffect } from "react";
import { onLibrarySwitched } from "../../api/client";
import "../../styles/shortcut.css";
import "../../styles/main.css";

export default function MainView() {
  // The main view holds the switch subscription for its whole life, so the
  // command client's library key follows every switch.
  useEffect(() => {
    let stop: (() => void) | undefined;
    let gone = false;
    onLibrarySwitched(() => {})
      .then((end) => {
        if (gone) end();
        else stop = end;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  return (
    <div className="app">
      <div className="content">
        <div className="main-placeholder">Marlun Studio</div>
      </div>
    </div>
  );
}
