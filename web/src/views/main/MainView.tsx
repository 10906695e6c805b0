// Stand-in for the main window until its views arrive.
import "../../styles/shortcut.css";
import "../../styles/main.css";

export default function MainView() {
  return (
    <div className="app">
      <div className="content">
        <div className="main-placeholder">Marlun Studio</div>
      </div>
    </div>
  );
}
