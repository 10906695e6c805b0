// The grid reads the shared compact item list.
export { aspectAtIndex, itemListFromRows, type ItemList } from "../model/itemList";
