import { useState } from "react";
import { StarIcon } from "@phosphor-icons/react/Star";
import { useTranslate } from "../../../i18n";

export interface Props {
  rating: number;
  /** Gets 0 when the lit rating is clicked again, so one control also clears. */
  onRate: (rating: number) => void;
}

export default function RatingStars({ rating, onRate }: Props) {
  const t = useTranslate();
  const [hover, setHover] = useState(0);
  const lit = hover > 0 ? hover : rating;
  return (
    <div className="ins-stars" onMouseLeave={() => setHover(0)}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          type="button"
          key={n}
          className={n <= lit ? "ins-star on" : "ins-star"}
          title={t("ins.starTip", { n })}
          onMouseEnter={() => setHover(n)}
          onClick={() => onRate(n === rating ? 0 : n)}
        >
          <StarIcon size={14} weight={n <= lit ? "fill" : "regular"} />
        </button>
      ))}
    </div>
  );
}
