// Five stars and four label dots for the photo a review view is on.
import { StarIcon } from "@phosphor-icons/react/Star";
import { useTranslate } from "../../i18n";
import { LABEL_COLORS, type LabelColor } from "./reviewModel";

export interface Props {
  rating: number;
  label: string | null;
  onRate: (rating: number) => void;
  onLabel: (color: LabelColor) => void;
}

export default function RatingStrip({ rating, label, onRate, onLabel }: Props) {
  const t = useTranslate();
  return (
    <div className="rv-strip" data-testid="rating-strip">
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          className={`rv-star${n <= rating ? " is-on" : ""}`}
          title={t("review.starTip", { n })}
          data-star={n}
          onClick={() => onRate(n === rating ? 0 : n)}
        >
          <StarIcon size={14} weight={n <= rating ? "fill" : "regular"} />
        </button>
      ))}
      {LABEL_COLORS.map((color, i) => (
        <button
          key={color}
          type="button"
          className={`rv-dot rv-dot-${color}${label === color ? " is-on" : ""}`}
          title={`${t(`color.${color}`)} (${6 + i})`}
          data-label={color}
          onClick={() => onLabel(color)}
        />
      ))}
    </div>
  );
}
