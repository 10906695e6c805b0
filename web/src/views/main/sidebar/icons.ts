// The folder icon names a user can pick, with their pictures, and the
// folder colours.
import type { Icon } from "@phosphor-icons/react/lib";
import { FolderIcon } from "@phosphor-icons/react/Folder";
import { ImageIcon } from "@phosphor-icons/react/Image";
import { CameraIcon } from "@phosphor-icons/react/Camera";
import { FilmStripIcon } from "@phosphor-icons/react/FilmStrip";
import { VideoCameraIcon } from "@phosphor-icons/react/VideoCamera";
import { FilmSlateIcon } from "@phosphor-icons/react/FilmSlate";
import { StarIcon } from "@phosphor-icons/react/Star";
import { HeartIcon } from "@phosphor-icons/react/Heart";
import { DiamondIcon } from "@phosphor-icons/react/Diamond";
import { CrownIcon } from "@phosphor-icons/react/Crown";
import { SparkleIcon } from "@phosphor-icons/react/Sparkle";
import { TShirtIcon } from "@phosphor-icons/react/TShirt";
import { UsersIcon } from "@phosphor-icons/react/Users";
import { BabyIcon } from "@phosphor-icons/react/Baby";
import { CakeIcon } from "@phosphor-icons/react/Cake";
import { ConfettiIcon } from "@phosphor-icons/react/Confetti";
import { GiftIcon } from "@phosphor-icons/react/Gift";
import { WineIcon } from "@phosphor-icons/react/Wine";
import { ForkKnifeIcon } from "@phosphor-icons/react/ForkKnife";
import { CoffeeIcon } from "@phosphor-icons/react/Coffee";
import { FlowerIcon } from "@phosphor-icons/react/Flower";
import { LeafIcon } from "@phosphor-icons/react/Leaf";
import { TreeIcon } from "@phosphor-icons/react/Tree";
import { MountainsIcon } from "@phosphor-icons/react/Mountains";
import { SunIcon } from "@phosphor-icons/react/Sun";
import { AirplaneIcon } from "@phosphor-icons/react/Airplane";
import { CarIcon } from "@phosphor-icons/react/Car";
import { MapPinIcon } from "@phosphor-icons/react/MapPin";
import { GlobeIcon } from "@phosphor-icons/react/Globe";
import { HouseIcon } from "@phosphor-icons/react/House";
import { BuildingsIcon } from "@phosphor-icons/react/Buildings";
import { BankIcon } from "@phosphor-icons/react/Bank";
import { BriefcaseIcon } from "@phosphor-icons/react/Briefcase";
import { ArchiveIcon } from "@phosphor-icons/react/Archive";
import { StackIcon } from "@phosphor-icons/react/Stack";
import { BookmarkSimpleIcon } from "@phosphor-icons/react/BookmarkSimple";
import { FlagIcon } from "@phosphor-icons/react/Flag";
import { MedalIcon } from "@phosphor-icons/react/Medal";
import { PaletteIcon } from "@phosphor-icons/react/Palette";
import { MusicNoteIcon } from "@phosphor-icons/react/MusicNote";

export const FOLDER_ICONS: ReadonlyArray<readonly [string, Icon]> = [
  ["Folder", FolderIcon],
  ["Image", ImageIcon],
  ["Camera", CameraIcon],
  ["Film", FilmStripIcon],
  ["Video", VideoCameraIcon],
  ["Clapperboard", FilmSlateIcon],
  ["Star", StarIcon],
  ["Heart", HeartIcon],
  ["Gem", DiamondIcon],
  ["Crown", CrownIcon],
  ["Sparkles", SparkleIcon],
  ["Shirt", TShirtIcon],
  ["Users", UsersIcon],
  ["Baby", BabyIcon],
  ["Cake", CakeIcon],
  ["PartyPopper", ConfettiIcon],
  ["Gift", GiftIcon],
  ["Wine", WineIcon],
  ["Utensils", ForkKnifeIcon],
  ["Coffee", CoffeeIcon],
  ["Flower2", FlowerIcon],
  ["Leaf", LeafIcon],
  ["Trees", TreeIcon],
  ["Mountain", MountainsIcon],
  ["Sun", SunIcon],
  ["Plane", AirplaneIcon],
  ["Car", CarIcon],
  ["MapPin", MapPinIcon],
  ["Globe", GlobeIcon],
  ["Home", HouseIcon],
  ["Building2", BuildingsIcon],
  ["Landmark", BankIcon],
  ["Briefcase", BriefcaseIcon],
  ["Archive", ArchiveIcon],
  ["Layers", StackIcon],
  ["Bookmark", BookmarkSimpleIcon],
  ["Flag", FlagIcon],
  ["Award", MedalIcon],
  ["Palette", PaletteIcon],
  ["Music", MusicNoteIcon],
];

const BY_NAME = new Map<string, Icon>(FOLDER_ICONS);

/** Unknown or missing names show the plain folder. */
export function folderIcon(name: string | null | undefined): Icon {
  return (name && BY_NAME.get(name)) || FolderIcon;
}

export const FOLDER_COLOR_NAMES = ["red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"] as const;

/** The theme's label colour of a folder colour name; unknown names give none. */
export function folderColor(name: string | null | undefined): string | undefined {
  return name && (FOLDER_COLOR_NAMES as readonly string[]).includes(name) ? `var(--label-${name})` : undefined;
}
