// The grid reads the shared compact item list.
export { aspectAtIndex, capacityFor, itemListFromRows, type ItemList } from "../model/itemList";
