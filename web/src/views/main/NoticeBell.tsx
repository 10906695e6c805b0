// The notification centre's bell in the sidebar's header.
import { BellIcon } from "@phosphor-icons/react/Bell";
import { useRef, useState } from "react";
import { useTranslate } from "../../i18n";
import NotificationCentre, { bellTitle } from "./notices/NotificationCentre";
import { useNotices } from "./model/notices";

export default function NoticeBell() {
  const t = useTranslate();
  const { unread } = useNotices();
  const bell = useRef<HTMLButtonElement | null>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  const title = bellTitle(unread, t);
  return (
    <>
      <button
        ref={bell}
        type="button"
        className={unread > 0 ? "sb-tool main-bell unread" : "sb-tool main-bell"}
        title={title}
        aria-label={title}
        onClick={() => {
          if (at) {
            setAt(null);
            return;
          }
          const r = bell.current?.getBoundingClientRect();
          setAt({ left: r ? r.left : 8, top: r ? r.bottom + 4 : 40 });
        }}
      >
        <BellIcon size={15} />
      </button>
      {at && <NotificationCentre onClose={() => setAt(null)} bellRef={bell} position={at} />}
    </>
  );
}
