// The stand-in browser: a desktop entry in the test's own folders that takes
// http and https links and fetches them with curl, so that the peer a link
// points at sees the visit.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function installBrowser(dirs) {
  mkdirSync(join(dirs.data, "applications"), { recursive: true });
  writeFileSync(
    join(dirs.data, "applications", "e2e-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=E2E Browser\nNoDisplay=true\n" +
      "Exec=/usr/bin/curl -s -L -o /dev/null %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n",
  );
  writeFileSync(
    join(dirs.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
}
