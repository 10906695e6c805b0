// Stand-in for the picture-site side panel until its view arrives.
export default function PinterestSide() {
  return null;
}
