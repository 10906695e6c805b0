// Every local-storage key of the front end, in one place.
export const StorageKeys = {
  ui: "marlun-quarn.ui.v1",
  zoomByLocation: "marlun-quarn.zoom-by-location.v1",
  searchScope: "marlun-quarn.search-scope.v1",
  lastVFolder: "marlun-quarn.last-vfolder.v1",
  clientRegions: "quarn.viewer.clientRegions",
  sidebar: "marlun-quarn.sidebar.v1",
  thumbBg: "marlun-quarn.thumb-bg.v1",
  /** Where the grid was last drawn, for the main window's first screen. */
  gridPlacement: "marlun-quarn.grid-placement.v1",
  actions: "marlun-quarn.actions.v1",
  savedFilters: "marlun-quarn.saved-filters.v1",
  shortcuts: "marlun-quarn.shortcuts.v1",
  insDevOpen: "marlun-quarn.ins.devOpen",
  notices: "quarn.notices",
  noticesSeen: "quarn.noticesSeen",
  fontTab: "quarn.font.tab",
  fontTheme: "quarn.font.theme",
  audioLoop: "quarn.audio.loop",
  audioVolume: "quarn.audio.volume",
  audioHoverAutoplay: "quarn.audio.hoverAutoplay",
  videoPosPrefix: "quarn.video.pos.",
  viewerClientRegions: "quarn.viewer.clientRegions",
  proofNotified: "quarn.proofNotified",
  proofFinalSeen: "quarn.proofFinalSeen",
  pgFilter: "qx.pg.filter",
  pgHideOld: "qx.pg.hideOld",
  /** Session storage: the toast shown once after a reload that emptied the cache. */
  cacheEmptied: "quarn.cacheEmptied",
} as const;

export function videoPosKey(itemId: number): string {
  return StorageKeys.videoPosPrefix + String(itemId);
}
