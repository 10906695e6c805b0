// Stand-in for the pinned image window until its view arrives.
export default function PinWindow() {
  return null;
}
