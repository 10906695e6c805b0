// The grid reads the shared compact item list.
export { itemListFromRows, type ItemList } from "../model/itemList";
