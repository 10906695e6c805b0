// The looping videos of the grid's hover and of the viewer start again at
// their end with a plain seek; none carries the element's own `loop`, whose
// end-of-stream seek floods standard error from WebKit's player on some movies.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ItemRow } from "../../../src/api/generated/commands";
import { HoverLayer } from "../../../src/views/main/grid/HoverPreview";
import VideoPlayer from "../../../src/views/main/viewer/VideoPlayer";
import { defaultUiSettings } from "../../../src/settings/uiSettings";
import { FakeBridge, removeBridge } from "../../fakeBridge";
import { closeRoot, container, openRoot, root } from "../render";

const clip: ItemRow = {
  id: 7,
  folderId: 1,
  path: "/p/clip.mov",
  name: "clip.mov",
  ext: "mov",
  size: 1000,
  mtimeMs: 5000,
  width: 1440,
  height: 1080,
  rating: 0,
  fileId: "7",
  missing: false,
  addedAtMs: 0,
  trashed: false,
};

// jsdom plays nothing: the element's play is counted instead.
function ended(video: HTMLVideoElement) {
  const play = vi.fn(() => Promise.resolve());
  video.play = play;
  video.currentTime = 1.5;
  act(() => {
    video.dispatchEvent(new Event("ended"));
  });
  return play;
}

beforeEach(() => {
  new FakeBridge().install();
  openRoot();
});
afterEach(() => {
  closeRoot();
  removeBridge();
  vi.useRealTimers();
});

describe("looping videos", () => {
  test("the hover preview starts again at its end, without the loop attribute", () => {
    vi.useFakeTimers();
    act(() =>
      root.render(
        <HoverLayer row={clip} width={200} height={150} settings={{ videoHoverPlay: true, viewerHoverZoom: false, middleOpens: false }} />,
      ),
    );
    act(() => {
      vi.advanceTimersByTime(600);
    });
    const video = container.querySelector<HTMLVideoElement>(".ig-hover-video video");
    expect(video).not.toBeNull();
    expect(video!.hasAttribute("loop")).toBe(false);
    expect(video!.muted).toBe(true);
    const play = ended(video!);
    expect(video!.currentTime).toBe(0);
    expect(play).toHaveBeenCalledTimes(1);
  });

  test.each([
    [true, 12, true],
    [true, 45, false],
    [false, 12, false],
  ])("the viewer loops a clip (loop short %s, %f s): %s", (loopShort, duration, loops) => {
    act(() =>
      root.render(<VideoPlayer item={clip} settings={{ ...defaultUiSettings(), videoLoopShort: loopShort, videoAutoplay: false }} spacePlays />),
    );
    const video = container.querySelector<HTMLVideoElement>("video")!;
    Object.defineProperty(video, "duration", { configurable: true, value: duration });
    act(() => {
      video.dispatchEvent(new Event("loadedmetadata"));
    });
    expect(video.loop).toBe(false);
    const play = ended(video);
    expect(play).toHaveBeenCalledTimes(loops ? 1 : 0);
    expect(video.currentTime).toBe(loops ? 0 : 1.5);
  });
});
