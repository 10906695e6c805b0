// "Create client selection link": the album's name, package, rules, client
// tags, code, watermark, cover, downloads, deadline and print limit. Every
// call goes under the key the dialog was opened with.
import { useEffect, useMemo, useRef, useState } from "react";
import type { ProofClient } from "./proofClient";
import type { PackageCatalog, ProofAlbumListEntry, ProofSource, ProofStatus, RuleKind } from "../../../api/proofTypes";
import { thumbUrl } from "../../../api/urls";
import { useTranslate } from "../../../i18n";
import { isAudio, isBookmark, isFont, isVideo } from "../model/kinds";
import { formatCount } from "../model/location";
import { DialogButtons, DialogFrame } from "../common/DialogFrame";
import { accountGate } from "../common/AccountGate";
import { useAlive } from "../common/useAlive";
import {
  CODE_FIELD_MAX,
  COVER_PICKS,
  EXPIRY_DAYS,
  TAG_MAX,
  TITLE_MAX,
  buildRequest,
  clientMessage,
  collapsePairs,
  existingAlbum,
  extraAfterTier,
  formProblem,
  formatMoney,
  generateAccessCode,
  messageLine,
  printLimitOf,
  proofErrorText,
  type ByteSource,
  type ProofForm,
  type WatermarkChoice,
} from "../model/proofModel";
import "../common/dialogs.css";
import "./proof.css";

export interface ProofDialogProps {
  ids: number[];
  defaultName: string;
  source: ProofSource | null;
  watermark: WatermarkChoice | null;
  client: ProofClient;
  onClose: () => void;
  onOpenPrefs: () => void;
  /** Just before the request goes out. */
  onSend?: () => void;
  onStarted: (albumId: number, count: number) => void;
  onCopy: (text: string) => void;
  random?: ByteSource;
  now?: () => number;
}

const RULES: RuleKind[] = ["none", "min", "max", "range", "exact"];

/** Kinds the service shows no client: they stay out of the album. */
const notAPhoto = (ext: string | undefined) => ext !== undefined && (isVideo(ext) || isAudio(ext) || isFont(ext) || isBookmark(ext));

export default function ProofDialog(p: ProofDialogProps) {
  const { client } = p;
  const t = useTranslate();
  const [status, setStatus] = useState<ProofStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [catalog, setCatalog] = useState<PackageCatalog | null>(null);
  const [albums, setAlbums] = useState<ProofAlbumListEntry[]>([]);
  const [ids, setIds] = useState<number[] | null>(null);
  // Chosen files that are no photos (videos, sound, fonts): never sent to a client.
  const [notSent, setNotSent] = useState(0);
  const [suggested, setSuggested] = useState<number | null>(null);
  const [cover, setCover] = useState<number | null>(null);
  const coverChosen = useRef(false);
  const [picking, setPicking] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const [form, setForm] = useState<ProofForm>(() => ({
    title: p.defaultName.slice(0, TITLE_MAX),
    tierId: null,
    included: "",
    extraPrice: "0",
    ruleKind: "none",
    ruleMin: "",
    ruleMax: "",
    allowRating: true,
    allowRegions: true,
    allowNotes: true,
    tagsText: "",
    codeOn: true,
    code: generateAccessCode(p.random),
    watermark: p.watermark !== null,
    download: "off",
    expiryDays: 30,
    printLimit: "0",
    pickedTag: t("proof.pickedTagDefault"),
    printTag: t("proof.printTagDefault"),
    showNames: true,
  }));
  const set = (patch: Partial<ProofForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    setCreateError(null);
  };
  const alive = useAlive();

  useEffect(() => {
    client.proof_status().then(
      (s) => {
        if (!alive.current) return;
        setStatus(s);
        if (s.account)
          client.packages().then(
            (c) => alive.current && setCatalog(c),
            () => {},
          );
      },
      (e: unknown) => alive.current && setStatusError(proofErrorText(e, t)),
    );
    if (p.source)
      client.albums().then(
        (a) => alive.current && setAlbums(a),
        () => {},
      );
    client.queryItems(p.ids).then(
      (rows) => {
        if (!alive.current) return;
        const ext = new Map(rows.map((r) => [r.id, r.ext]));
        const kept = collapsePairs(p.ids, rows);
        const photos = kept.filter((id) => !notAPhoto(ext.get(id)));
        setNotSent(kept.length - photos.length);
        setIds(photos);
      },
      () => alive.current && setIds([...new Set(p.ids)]),
    );
    // Read once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client]);

  useEffect(() => {
    if (ids === null || ids.length === 0) return;
    client.proof_suggest_cover({ ids }).then(
      (id) => {
        if (!alive.current) return;
        setSuggested(id);
        if (!coverChosen.current) setCover(id);
      },
      () => {},
    );
  }, [client, ids, alive]);

  const existing = useMemo(() => existingAlbum(albums, p.source), [albums, p.source]);
  const count = ids?.length ?? 0;
  const tiers = catalog?.tiers ?? [];
  const problem = formProblem(form, count);
  const line = messageLine(createError, form, count, t);
  const busy = status?.busyAlbum != null;
  const ok = !!status?.account && !busy && problem === null && !pending && ids !== null && count > 0;

  const create = () => {
    if (!ok || ids === null) return;
    const req = buildRequest(form, {
      ids,
      catalog,
      watermark: p.watermark,
      source: p.source,
      coverItemId: cover,
      now: (p.now ?? Date.now)(),
    });
    setPending(true);
    setCreateError(null);
    p.onSend?.();
    client.proof_create_album({ ids, req }).then(
      (albumId) => {
        if (!alive.current) return;
        p.onStarted(albumId, ids.length);
        p.onClose();
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setCreateError(proofErrorText(e, t));
      },
    );
  };

  const cancelButton = (
    <button type="button" onClick={p.onClose}>
      {t("common.cancel")}
    </button>
  );

  let body = accountGate({
    statusError,
    loading: status === null,
    need: status && !status.account ? { text: t("proof.needPair"), testId: "proof-need", detail: status.accountError } : null,
    onClose: p.onClose,
    onOpenPrefs: p.onOpenPrefs,
  });
  if (body === null && status?.account) {
    const tier = tiers.find((x) => x.id === form.tierId) ?? null;
    const printLimit = printLimitOf(form.printLimit);
    const picks = (ids ?? []).slice(0, COVER_PICKS);
    body = (
      <>
        {existing && (
          <div className="proof-existing" data-testid="proof-existing">
            <p>{t("proof.existingHead", { title: existing.title })}</p>
            <p>
              {existing.url ?? t("proof.st.busy")}
              {existing.url && existing.accessCode && (
                <>
                  {" · "}
                  {t("proof.code")}: <b>{existing.accessCode}</b>
                </>
              )}
            </p>
            {existing.url && (
              <button type="button" onClick={() => p.onCopy(clientMessage(existing.url ?? "", existing.accessCode, t))}>
                {t("proof.copyMessage")}
              </button>
            )}
            <p className="dlg-muted">{t("proof.existingHint")}</p>
          </div>
        )}
        <label className="dlg-field">
          <span>{t("proof.albumName")}</span>
          <input
            className="sb-dialog-field"
            autoFocus
            maxLength={TITLE_MAX}
            aria-label={t("proof.albumName")}
            value={form.title}
            onChange={(e) => set({ title: e.target.value })}
          />
        </label>

        {tiers.length > 0 && (
          <label className="dlg-field">
            <span>{t("proof.tier")}</span>
            <select
              aria-label={t("proof.tier")}
              value={form.tierId ?? ""}
              onChange={(e) => {
                const id = e.target.value || null;
                set({ tierId: id, extraPrice: id ? extraAfterTier(form.extraPrice, catalog) : form.extraPrice });
              }}
            >
              <option value="">{t("proof.tier.none")}</option>
              {tiers.map((x) => (
                <option key={x.id} value={x.id}>
                  {t("proof.tier.option", { name: x.name, count: formatCount(x.includedCount), price: formatMoney(x.price) })}
                </option>
              ))}
            </select>
          </label>
        )}
        <fieldset className="proof-group">
          <legend>{t("proof.package")}</legend>
          {tier ? (
            <p className="dlg-muted">{t("proof.tier.hint")}</p>
          ) : (
            <label>
              {t("proof.included")}
              <input
                type="number"
                min={0}
                className="ex-num"
                aria-label={t("proof.included")}
                value={form.included}
                onChange={(e) => set({ included: e.target.value })}
              />
              {t("proof.includedUnit")}
            </label>
          )}
          <label>
            {t("proof.extraPrice")}
            <input
              type="number"
              min={0}
              step={10000}
              className="ex-num"
              aria-label={t("proof.extraPrice")}
              value={form.extraPrice}
              onChange={(e) => set({ extraPrice: e.target.value })}
            />
            đ
          </label>
          {!tier && (
            <label>
              {t("proof.rule")}
              <select aria-label={t("proof.rule")} value={form.ruleKind} onChange={(e) => set({ ruleKind: e.target.value as RuleKind })}>
                {RULES.map((k) => (
                  <option key={k} value={k}>
                    {t(`proof.rule.${k}`)}
                  </option>
                ))}
              </select>
              {form.ruleKind !== "none" && form.ruleKind !== "max" && (
                <input
                  type="number"
                  min={1}
                  className="ex-num"
                  aria-label={t("proof.rule.min")}
                  value={form.ruleMin}
                  onChange={(e) => set({ ruleMin: e.target.value })}
                />
              )}
              {(form.ruleKind === "max" || form.ruleKind === "range") && (
                <input
                  type="number"
                  min={1}
                  className="ex-num"
                  aria-label={t("proof.rule.max")}
                  value={form.ruleMax}
                  onChange={(e) => set({ ruleMax: e.target.value })}
                />
              )}
              {form.ruleKind !== "none" && t("proof.photosUnit")}
            </label>
          )}
        </fieldset>

        <fieldset className="proof-group">
          <legend>{t("proof.allow")}</legend>
          {(
            [
              ["allowRating", "proof.allowRating"],
              ["allowRegions", "proof.allowRegions"],
              ["allowNotes", "proof.allowNotes"],
            ] as const
          ).map(([k, key]) => (
            <label key={k}>
              <input type="checkbox" checked={form[k]} onChange={(e) => set({ [k]: e.target.checked })} />
              {t(key)}
            </label>
          ))}
          <label className="dlg-field">
            <span>{t("proof.clientTags")}</span>
            <input
              className="sb-dialog-field"
              aria-label={t("proof.clientTags")}
              placeholder={t("proof.clientTagsHint")}
              value={form.tagsText}
              onChange={(e) => set({ tagsText: e.target.value })}
            />
          </label>
        </fieldset>

        <fieldset className="proof-group">
          <label>
            <input type="checkbox" checked={form.codeOn} onChange={(e) => set({ codeOn: e.target.checked })} />
            {t("proof.codeOn")}
          </label>
          {form.codeOn && (
            <label>
              {t("proof.code")}
              <input
                className="sb-dialog-field proof-code"
                maxLength={CODE_FIELD_MAX}
                autoComplete="off"
                spellCheck={false}
                aria-label={t("proof.code")}
                value={form.code}
                onChange={(e) => set({ code: e.target.value })}
              />
              <button type="button" onClick={() => set({ code: generateAccessCode(p.random) })}>
                {t("proof.newCode")}
              </button>
            </label>
          )}
          <label>
            <input
              type="checkbox"
              disabled={p.watermark === null}
              checked={form.watermark && p.watermark !== null}
              onChange={(e) => set({ watermark: e.target.checked })}
            />
            {p.watermark ? t("proof.watermarkPreset", { name: p.watermark.name }) : t("proof.watermarkNone")}
          </label>
        </fieldset>

        <div className="proof-cover" data-testid="proof-cover">
          <span>{t("proof.cover")}</span>
          {cover !== null ? <img src={thumbUrl(cover, 256, 0)} alt="" loading="lazy" /> : <span className="dlg-muted">{t("proof.coverNone")}</span>}
          <button type="button" disabled={count === 0} onClick={() => setPicking((x) => !x)}>
            {t("proof.coverChange")}
          </button>
          <button
            type="button"
            disabled={suggested === null || suggested === cover}
            onClick={() => {
              coverChosen.current = false;
              setCover(suggested);
            }}
          >
            {t("proof.coverSuggest")}
          </button>
          {cover !== null && cover === suggested && <span className="dlg-muted">{t("proof.coverAuto")}</span>}
        </div>
        {picking && (
          <div className="proof-cover-picker" data-testid="proof-cover-picker">
            {picks.map((id) => (
              <button
                type="button"
                key={id}
                className={id === cover ? "on" : undefined}
                onClick={() => {
                  coverChosen.current = true;
                  setCover(id);
                  setPicking(false);
                }}
              >
                <img src={thumbUrl(id, 256, 0)} alt="" loading="lazy" />
              </button>
            ))}
            {count > COVER_PICKS && <p className="dlg-muted">{t("proof.coverMore", { n: COVER_PICKS })}</p>}
          </div>
        )}

        <fieldset className="proof-group proof-row">
          <label>
            {t("proof.download")}
            <select aria-label={t("proof.download")} value={form.download} onChange={(e) => set({ download: e.target.value as ProofForm["download"] })}>
              {(["off", "1000", "2048"] as const).map((d) => (
                <option key={d} value={d}>
                  {t(`proof.download.${d}`)}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t("proof.expiry")}
            <select
              aria-label={t("proof.expiry")}
              value={form.expiryDays === null ? "" : String(form.expiryDays)}
              onChange={(e) => set({ expiryDays: e.target.value === "" ? null : Number(e.target.value) })}
            >
              {EXPIRY_DAYS.map((d) => (
                <option key={d} value={String(d)}>
                  {t("proof.days", { n: d })}
                </option>
              ))}
              <option value="">{t("proof.noExpiry")}</option>
            </select>
          </label>
          <label>
            {t("proof.printLimit")}
            <input
              type="number"
              min={0}
              max={5000}
              className="ex-num"
              aria-label={t("proof.printLimit")}
              value={form.printLimit}
              onChange={(e) => set({ printLimit: e.target.value })}
              onBlur={() => set({ printLimit: String(printLimitOf(form.printLimit)) })}
            />
          </label>
        </fieldset>
        <p className="dlg-muted">{printLimit > count ? t("proof.printLimitOverPhotos", { n: formatCount(count) }) : t("proof.printLimitHint")}</p>

        <fieldset className="proof-group">
          <legend>{t("proof.inQuarn")}</legend>
          <label>
            {t("proof.pickedTag")}
            <input className="sb-dialog-field" maxLength={TAG_MAX} aria-label={t("proof.pickedTag")} value={form.pickedTag} onChange={(e) => set({ pickedTag: e.target.value })} />
          </label>
          <label>
            {t("proof.printTag")}
            <input className="sb-dialog-field" maxLength={TAG_MAX} aria-label={t("proof.printTag")} value={form.printTag} onChange={(e) => set({ printTag: e.target.value })} />
          </label>
          <label>
            <input type="checkbox" checked={form.showNames} onChange={(e) => set({ showNames: e.target.checked })} />
            {t("proof.showNames")}
          </label>
        </fieldset>

        <p className="dlg-muted" data-testid="proof-summary">
          {t("proof.summary", { n: formatCount(count), server: status.account.serverUrl })}
        </p>
        {notSent > 0 && (
          <p className="dlg-muted" data-testid="proof-not-sent">
            {t("proof.notPhotos", { n: formatCount(notSent) })}
          </p>
        )}
        <p className="dlg-muted">{t("proof.privacy")}</p>
        {busy && <p className="dlg-error">{t("proof.err.busy")}</p>}
        {line !== null && (
          <p className="dlg-error" data-testid="proof-error">
            {line}
          </p>
        )}
        <DialogButtons>
          {cancelButton}
          <button type="button" className="primary" disabled={!ok} onClick={create}>
            {t("proof.create")}
          </button>
        </DialogButtons>
      </>
    );
  }

  return (
    <DialogFrame title={t("proof.title")} width={560} onClose={p.onClose} className="dlg proof-dialog">
      {body}
    </DialogFrame>
  );
}
