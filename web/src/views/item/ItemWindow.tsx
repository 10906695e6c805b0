// Stand-in for the item window until its view arrives.
export default function ItemWindow() {
  return null;
}
