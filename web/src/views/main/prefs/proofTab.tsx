// The proofing tab: pairing this computer with the proofing server, the
// client page's branding and the photo packages. The invite code lives only
// in its masked field and is cleared once pairing succeeds.
import { useCallback, useEffect, useState } from "react";
import type { proofPickLogo } from "../../../api/dialogs";
import type { onProofAccountChanged } from "../../../api/events";
import type * as plain from "../../../api/generated/plain";
import type { Brand, PackageCatalog, ProofStatus, PackageTier } from "../../../api/proofTypes";
import { useTranslate } from "../../../i18n";
import {
  TIERS_MAX,
  TIER_NAME_MAX,
  accentValid,
  brandChanged,
  brandErrorText,
  brandPatch,
  brandProblem,
  catalogValid,
  hotlineValid,
  nextTier,
  proofErrorText,
  trimmedCatalog,
  zaloValid,
} from "../model/proofModel";
import { useAlive } from "../common/useAlive";

/** The proofing tab's calls. */
export type ProofTabBackend = Pick<
  typeof plain,
  "proof_status" | "proof_pair_invite" | "proof_unpair" | "proof_brand" | "proof_set_brand" | "proof_remove_logo"
> & {
  pickLogo: typeof proofPickLogo;
  packages: () => Promise<PackageCatalog>;
  setPackages: (catalog: PackageCatalog) => Promise<PackageCatalog>;
  onAccountChanged: typeof onProofAccountChanged;
};

export function ProofSection({ api, toast, onOpenAlbums }: { api: ProofTabBackend; toast: (text: string) => void; onOpenAlbums?: () => void }) {
  const t = useTranslate();
  const [status, setStatus] = useState<ProofStatus | null>(null);
  const [server, setServer] = useState<string | null>(null);
  const [code, setCode] = useState("");
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  const reload = useCallback(() => {
    api.proof_status().then(
      (s) => {
        if (!alive.current) return;
        setStatus(s);
        setServer((typed) => typed ?? (s.account?.serverUrl || s.serverUrl || ""));
      },
      (e: unknown) => alive.current && setError(proofErrorText(e, t)),
    );
  }, [api, alive, t]);

  useEffect(() => {
    reload();
    let gone = false;
    let stop: (() => void) | null = null;
    api.onAccountChanged(reload).then(
      (s) => (gone ? s() : (stop = s)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [api, reload]);

  const serverText = server ?? "";
  const canPair = !pending && serverText.trim() !== "" && code.trim() !== "";
  const pair = () => {
    if (!canPair) return;
    setPending(true);
    setError(null);
    api.proof_pair_invite({ serverUrl: serverText.trim(), inviteCode: code.trim() }).then(
      (acc) => {
        if (!alive.current) return;
        setPending(false);
        setCode("");
        toast(t("proof.paired", { name: acc.studioName || acc.serverUrl }));
        reload();
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setError(proofErrorText(e, t));
      },
    );
  };
  const unpair = () => {
    setPending(true);
    setError(null);
    api.proof_unpair().then(
      (revoked) => {
        if (!alive.current) return;
        setPending(false);
        toast(t(revoked ? "proof.unpaired" : "proof.unpairedLocal"));
        reload();
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setError(proofErrorText(e, t));
        reload();
      },
    );
  };

  if (status === null)
    return (
      <div className="proof-tab" data-testid="proof-tab">
        <p className="dlg-muted">…</p>
        {error !== null && <p className="dlg-error">{error}</p>}
      </div>
    );
  const acc = status.account;
  const busy = status.busyAlbum !== null;
  return (
    <div className="proof-tab" data-testid="proof-tab">
      {acc ? (
        <div className="pf-inline">
          <span>
            {t("proof.pairedWith", { name: acc.studioName || "—" })}
            <br />
            <span className="dlg-muted">{acc.serverUrl}</span>
          </span>
          <button type="button" disabled={pending || busy} title={busy ? t("proof.err.busy") : undefined} onClick={unpair}>
            {t("proof.unpair")}
          </button>
        </div>
      ) : (
        <div className="proof-group">
          <label>
            {t("proof.server")}
            <input
              className="sb-dialog-field"
              aria-label={t("proof.server")}
              placeholder="http://127.0.0.1:8787"
              value={serverText}
              onChange={(e) => setServer(e.target.value)}
            />
          </label>
          <label>
            {t("proof.inviteCode")}
            <input
              type="password"
              className="sb-dialog-field"
              autoComplete="off"
              spellCheck={false}
              aria-label={t("proof.inviteCode")}
              placeholder={t("proof.inviteCodeHint")}
              value={code}
              onChange={(e) => setCode(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") pair();
              }}
            />
          </label>
          <p className="dlg-muted">{t("proof.inviteCodeNote")}</p>
          <span>
            <button type="button" className="primary" disabled={!canPair} onClick={pair}>
              {pending ? "…" : t("proof.pair")}
            </button>
          </span>
        </div>
      )}
      {status.accountError && <p className="dlg-error">{status.accountError}</p>}
      {error !== null && (
        <p className="dlg-error" data-testid="proof-tab-error">
          {error}
        </p>
      )}
      {acc && <PackagesEditor api={api} toast={toast} />}
      {acc && <BrandSection api={api} toast={toast} />}
      <div className="pf-inline">
        <span className="dlg-muted">{t("proof.albumsHint")}</span>
        <button type="button" onClick={onOpenAlbums} disabled={!onOpenAlbums}>
          {t("proof.albumsMenu")}
        </button>
      </div>
    </div>
  );
}

function BrandSection({ api, toast }: { api: ProofTabBackend; toast: (text: string) => void }) {
  const t = useTranslate();
  const [brand, setBrand] = useState<Brand | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [accent, setAccent] = useState("");
  const [zalo, setZalo] = useState("");
  const [hotline, setHotline] = useState("");
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  const take = useCallback((b: Brand) => {
    setBrand(b);
    setAccent(b.accent ?? "");
    setZalo(b.zalo ?? "");
    setHotline(b.hotline ?? "");
  }, []);
  useEffect(() => {
    api.proof_brand().then(
      (b) => alive.current && take(b),
      (e: unknown) => alive.current && setLoadError(brandErrorText(e, t)),
    );
    // Loaded once when the section appears.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  const run = (call: () => Promise<Brand | null>, doneKey: string) => {
    setPending(true);
    setError(null);
    call().then(
      (b) => {
        if (!alive.current) return;
        setPending(false);
        if (b) {
          take(b);
          toast(t(doneKey));
        }
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setError(brandErrorText(e, t));
      },
    );
  };

  const title = <h4 className="pf-heading">{t("proof.brand.title")}</h4>;
  if (loadError !== null)
    return (
      <div data-testid="proof-brand">
        {title}
        <p className="dlg-error">{loadError}</p>
      </div>
    );
  if (!brand) return <div data-testid="proof-brand">{title}…</div>;
  const problem = brandProblem(accent, zalo, hotline);
  const canSave = !pending && problem === null && brandChanged(brand, accent, zalo, hotline);
  const swatch = accent !== "" && accentValid(accent) ? accent : "#3297ff";
  return (
    <div data-testid="proof-brand">
      {title}
      <p className="dlg-muted">{t("proof.brand.hint")}</p>
      <div className="pf-inline">
        <span>{t("proof.brand.logo")}</span>
        <span className={brand.logoUrl ? undefined : "dlg-muted"}>{t(brand.logoUrl ? "proof.brand.logoSet" : "proof.brand.logoNone")}</span>
        <button type="button" disabled={pending} onClick={() => run(api.pickLogo, "proof.brand.logoSaved")}>
          {t("proof.brand.logoPick")}
        </button>
        {brand.logoUrl && (
          <button type="button" disabled={pending} onClick={() => run(api.proof_remove_logo, "proof.brand.logoRemoved")}>
            {t("proof.brand.logoRemove")}
          </button>
        )}
      </div>
      <p className="dlg-muted">{t("proof.brand.logoHint")}</p>
      <div className="proof-group">
        <label>
          {t("proof.brand.accent")}
          <span className="proof-accent">
            <span className="proof-swatch" style={{ background: swatch }} />
            <input
              className={"sb-dialog-field" + (accentValid(accent) ? "" : " proof-invalid")}
              aria-invalid={!accentValid(accent)}
              aria-label={t("proof.brand.accent")}
              maxLength={7}
              placeholder={t("proof.brand.accentDefault")}
              value={accent}
              onChange={(e) => setAccent(e.target.value.trim())}
            />
            {accent !== "" && (
              <button type="button" onClick={() => setAccent("")}>
                {t("proof.brand.accentDefault")}
              </button>
            )}
          </span>
        </label>
        <label>
          {t("proof.brand.zalo")}
          <input
            type="tel"
            className={"sb-dialog-field" + (zaloValid(zalo) ? "" : " proof-invalid")}
            aria-invalid={!zaloValid(zalo)}
            aria-label={t("proof.brand.zalo")}
            maxLength={20}
            placeholder={t("proof.brand.zaloHint")}
            value={zalo}
            onChange={(e) => setZalo(e.target.value)}
          />
        </label>
        <label>
          {t("proof.brand.hotline")}
          <input
            type="tel"
            className={"sb-dialog-field" + (hotlineValid(hotline) ? "" : " proof-invalid")}
            aria-invalid={!hotlineValid(hotline)}
            aria-label={t("proof.brand.hotline")}
            maxLength={20}
            value={hotline}
            onChange={(e) => setHotline(e.target.value)}
          />
        </label>
        <p className="dlg-muted">{t("proof.brand.hotlineHint")}</p>
      </div>
      {(problem !== null || error !== null) && (
        <p className="dlg-error" data-testid="proof-brand-error">
          {error ?? (problem ? t(problem) : "")}
        </p>
      )}
      <button type="button" className="primary" disabled={!canSave} onClick={() => run(() => api.proof_set_brand({ patch: brandPatch(accent, zalo, hotline) }), "proof.brand.saved")}>
        {t("proof.brand.save")}
      </button>
    </div>
  );
}

// A number field's value: truncated to an integer, an emptied field reads 0.
const intOf = (text: string) => {
  const n = Math.trunc(Number(text === "" ? 0 : text));
  return Number.isFinite(n) ? n : NaN;
};

// The field's value, and the field written as that value: an emptied field shows 0, and
// digits typed after it ("020") read equal to the value, so the page would keep them as typed.
const intIn = (field: HTMLInputElement) => {
  const n = intOf(field.value);
  if (field.value !== "" && Number.isFinite(n) && field.value !== String(n)) field.value = String(n);
  return n;
};

function PackagesEditor({ api, toast }: { api: ProofTabBackend; toast: (text: string) => void }) {
  const t = useTranslate();
  const [catalog, setCatalog] = useState<PackageCatalog | null>(null);
  const [changed, setChanged] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const alive = useAlive();

  useEffect(() => {
    api.packages().then(
      (c) => alive.current && setCatalog(c),
      (e: unknown) => alive.current && setLoadError(proofErrorText(e, t)),
    );
    // Loaded once when the section appears.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  if (loadError !== null) return <p className="dlg-error">{loadError}</p>;
  if (!catalog) return null;
  const edit = (c: PackageCatalog) => {
    setCatalog(c);
    setChanged(true);
    setError(null);
  };
  const setTier = (i: number, patch: Partial<PackageTier>) => edit({ ...catalog, tiers: catalog.tiers.map((x, j) => (j === i ? { ...x, ...patch } : x)) });
  const valid = catalogValid(catalog);
  const save = () => {
    setPending(true);
    api.setPackages(trimmedCatalog(catalog)).then(
      (c) => {
        if (!alive.current) return;
        setPending(false);
        setCatalog(c);
        setChanged(false);
        toast(t("proof.pkgs.saved"));
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPending(false);
        setError(proofErrorText(e, t));
      },
    );
  };
  const next = nextTier(catalog.tiers, t);
  return (
    <div className="proof-pkgs" data-testid="proof-pkgs">
      <h4 className="pf-heading">{t("proof.pkgs.title")}</h4>
      <p className="dlg-muted">{t("proof.pkgs.hint")}</p>
      {catalog.tiers.length > 0 && (
        <table>
          <thead>
            <tr>
              <th>{t("proof.pkgs.name")}</th>
              <th>{t("proof.pkgs.count")}</th>
              <th>{t("proof.pkgs.price")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {catalog.tiers.map((x, i) => (
              <tr key={x.id} data-testid="proof-pkg">
                <td>
                  <input className="sb-dialog-field proof-pkg-name" maxLength={TIER_NAME_MAX} aria-label={t("proof.pkgs.name")} value={x.name} onChange={(e) => setTier(i, { name: e.target.value })} />
                </td>
                <td>
                  <input type="number" min={1} max={5000} className="ex-num" aria-label={t("proof.pkgs.count")} value={x.includedCount} onChange={(e) => setTier(i, { includedCount: intIn(e.target) })} />
                </td>
                <td>
                  <input type="number" min={0} step={100000} className="ex-num proof-price" aria-label={t("proof.pkgs.price")} value={x.price} onChange={(e) => setTier(i, { price: intIn(e.target) })} />
                </td>
                <td>
                  <button type="button" title={t("proof.pkgs.remove")} aria-label={t("proof.pkgs.remove")} onClick={() => edit({ ...catalog, tiers: catalog.tiers.filter((_, j) => j !== i) })}>
                    ×
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" disabled={catalog.tiers.length >= TIERS_MAX || !next} onClick={() => next && edit({ ...catalog, tiers: [...catalog.tiers, next] })}>
        {t("proof.pkgs.add")}
      </button>
      <label className="pf-inline">
        {t("proof.extraPrice")}
        <input
          type="number"
          min={0}
          step={10000}
          className="ex-num proof-price"
          aria-label={t("proof.extraPrice")}
          value={catalog.extraPrice}
          onChange={(e) => edit({ ...catalog, extraPrice: intIn(e.target) })}
        />
        đ
      </label>
      {changed && <p className="dlg-muted">{t("proof.pkgs.note")}</p>}
      {error !== null && <p className="dlg-error">{error}</p>}
      <button type="button" className="primary" disabled={pending || !changed || !valid} onClick={save}>
        {t("proof.pkgs.save")}
      </button>
    </div>
  );
}
