import { describe, expect, it } from "vitest";
import { cardHost, embedAddress, parseStart, parseVideoLink, playerBox } from "../../src/views/media/bookmarkModel";

describe("video links", () => {
  it.each([
    ["https://youtu.be/dQw4w9WgXcQ?t=1h2m3s", { site: "youtube", id: "dQw4w9WgXcQ", start: 3723 }],
    ["https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=90", { site: "youtube", id: "dQw4w9WgXcQ", start: 90 }],
    ["http://m.youtube.com/watch?v=abc_DEF-12", { site: "youtube", id: "abc_DEF-12", start: null }],
    ["https://music.youtube.com/watch?v=abcdef&start=5m", { site: "youtube", id: "abcdef", start: 300 }],
    ["https://www.youtube.com/shorts/abcdefgh", { site: "youtube", id: "abcdefgh", start: null }],
    ["https://youtube.com/live/abcdefgh?t=2s", { site: "youtube", id: "abcdefgh", start: 2 }],
    ["https://www.youtube-nocookie.com/embed/abcdefgh", { site: "youtube", id: "abcdefgh", start: null }],
    ["https://vimeo.com/123456789", { site: "vimeo", id: "123456789", start: null }],
    ["https://player.vimeo.com/video/123", { site: "vimeo", id: "123", start: null }],
    ["HTTPS://YOUTU.BE/dQw4w9WgXcQ", { site: "youtube", id: "dQw4w9WgXcQ", start: null }],
  ])("%s is %o", (url, want) => {
    expect(parseVideoLink(url)).toEqual(want);
  });

  it.each([
    ["an ordinary page", "https://example.com/article"],
    ["another scheme", "javascript:alert(1)//youtu.be/dQw4w9WgXcQ"],
    ["a file", "file:///youtu.be/dQw4w9WgXcQ"],
    ["a data address", "data:text/html,youtu.be"],
    ["a look-alike host", "https://youtu.be.evil.example/dQw4w9WgXcQ"],
    ["a host ending in the site's", "https://notyoutube.com/watch?v=dQw4w9WgXcQ"],
    ["a subdomain that is not a prefix", "https://evil.youtube.com.example/watch?v=dQw4w9WgXcQ"],
    ["user info before the host", "https://youtu.be@evil.example/dQw4w9WgXcQ"],
    ["an id too short", "https://youtu.be/abc"],
    ["an id too long", "https://youtu.be/abcdefghijklmnopqrstu"],
    ["an id with a quote", "https://youtu.be/abc%22def%3E"],
    ["an id with a slash trick", "https://www.youtube.com/watch?v=abcdef/../../x"],
    ["watch without v", "https://www.youtube.com/watch"],
    ["a path id of the wrong segment", "https://www.youtube.com/channel/abcdefgh"],
    ["a second site id with letters", "https://vimeo.com/12ab34"],
    ["a second site id too long", "https://vimeo.com/1234567890123"],
    ["a second site path with more", "https://vimeo.com/123456/extra"],
    ["not a URL", "youtu.be/dQw4w9WgXcQ"],
    ["empty", ""],
  ])("%s is no video: %s", (_what, url) => {
    expect(parseVideoLink(url)).toBeNull();
  });

  it.each([
    ["3723", 3723],
    ["1h2m3s", 3723],
    ["2m", 120],
    ["1h", 3600],
    ["9999999", 9999999],
    ["10000000", null], // above the limit
    ["2777h46m40s", null],
    ["1m2h", null], // letters out of order
    ["-5", null],
    ["1.5", null],
    ["h", null],
    ["", null],
    [null, null],
  ])("start %j is %s", (value, want) => {
    expect(parseStart(value)).toBe(want);
  });
});

describe("player addresses", () => {
  const link = { site: "youtube" as const, id: "dQw4w9WgXcQ", start: 3723 };
  it.each([
    [41620, "http://127.0.0.1:41620/embed/youtube/dQw4w9WgXcQ/3723"],
    [41629, "http://127.0.0.1:41629/embed/youtube/dQw4w9WgXcQ/3723"],
    [41630, "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&start=3723"],
    [8080, "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&start=3723"],
    [41620.5, "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&start=3723"],
    [null, "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0&playsinline=1&start=3723"],
    [undefined, null], // the port is still unknown: nothing yet
  ])("port %s gives %s", (port, want) => {
    expect(embedAddress(link, port)).toBe(want);
  });

  it("the second site without a start, with and without the server", () => {
    const v = { site: "vimeo" as const, id: "123456", start: null };
    expect(embedAddress(v, 41625)).toBe("http://127.0.0.1:41625/embed/vimeo/123456");
    expect(embedAddress(v, null)).toBe("https://player.vimeo.com/video/123456?dnt=1");
  });

  it.each([
    [1600, 900, { w: 1600, h: 900 }],
    [1600, 600, { w: 1066, h: 599 }],
    [500, 900, { w: 500, h: 281 }],
    [0, 0, { w: 0, h: 0 }],
  ])("a %s × %s stage holds a %o player", (w, h, want) => {
    expect(playerBox(w, h)).toEqual(want);
  });

  it.each([
    ["https://www.example.com/a", "example.com"],
    ["http://news.example.org", "news.example.org"],
    ["", null],
    ["ftp://example.com", null],
    ["not a link", null],
  ])("the card of %j shows host %s", (url, want) => {
    expect(cardHost(url)).toBe(want);
  });
});
