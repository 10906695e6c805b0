// Peer-to-peer connections would reach past the page's connect policy: for a
// plugin without the network permission they are gone and stay gone.
(() => {
  for (const name of ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel', 'RTCRtpSender',
    'RTCRtpReceiver', 'RTCIceCandidate', 'RTCSessionDescription']) {
    try { delete window[name]; } catch { /* not deletable */ }
    try {
      Object.defineProperty(window, name, { value: undefined, writable: false, configurable: false });
    } catch { /* already fixed */ }
  }
})();
