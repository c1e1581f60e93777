// The settings screen: the establishment's and this terminal's settings under a simple list of
// tiles, each with its own panel.
import { lazy, Suspense, useEffect, useState } from "react";
import { EVENTS, take_settings_tile, useWindowEvents } from "../../kit/events";
import { FailureLine, LoadingLine } from "../../kit/lines";
import { useCommandQuery } from "../../kit/query";
import type { SessionView } from "../../session/session";
import { PrintingTile } from "./printing_tile";
import { ReadinessTile } from "./readiness_tile";
import { SalesTile } from "./sales_tile";
import { read_snapshot } from "./settings_model";
import { StoreProfileTile } from "./store_profile_tile";
import { SyncTile } from "./sync_tile";
import { WhatsAppTile } from "./whatsapp_tile";
import "./settings.css";

const OperationalScreen = lazy(() => import("./operational/screen"));

export const TILES = [
  { title: "Dados da Loja", description: "Identificação, endereço, contato e logotipo." },
  { title: "Usuários", description: "Login, perfis e permissões." },
  { title: "Vendas e Pedidos", description: "Campos personalizados e regras de preços." },
  { title: "WhatsApp", description: "Mensagens de vendas, pedidos e orçamentos." },
  { title: "Impressão", description: "Impressora térmica e documentos A4." },
  { title: "Sincronização", description: "Filas locais e integração." },
  { title: "Prontidão deste computador", description: "", admin: true },
] as const;

type TileTitle = (typeof TILES)[number]["title"];

function tiles_for(session: SessionView) {
  return TILES.filter((tile) => !("admin" in tile) || session.admin);
}

function tile_of(requested: unknown): TileTitle | null {
  if (requested === "Caixa") return "Dados da Loja";
  return TILES.find((tile) => tile.title === requested)?.title ?? null;
}

export default function SettingsScreen({ session }: { session: SessionView }) {
  const [selected, setSelected] = useState<TileTitle>(
    () => tile_of(take_settings_tile()) ?? "Dados da Loja",
  );
  const read = useCommandQuery(
    "ux_read",
    { store: session.storeId },
    { reloadOn: [EVENTS.outboxChanged, EVENTS.syncResult, EVENTS.settingsChanged] },
  );
  useWindowEvents([EVENTS.settingsNavigation], (event) => {
    const tile = tile_of((event as CustomEvent).detail ?? take_settings_tile());
    take_settings_tile();
    if (tile) setSelected(tile);
  });
  useEffect(() => {
    const waiting = tile_of(take_settings_tile());
    if (waiting) setSelected(waiting);
  }, []);

  const snapshot = read_snapshot(read.data);
  // The sync and readiness panels read their own state; the others wait for the preferences.
  const own_reads = selected === "Sincronização" || selected === "Prontidão deste computador";
  const loading = !own_reads && read.isPending && read.fetchStatus !== "idle";
  const changes = snapshot.pending > 0 || snapshot.conflicts > 0;

  const panel = () => {
    switch (selected) {
      case "Dados da Loja":
        return <StoreProfileTile session={session} />;
      case "Usuários":
        return (
          <Suspense fallback={<LoadingLine />}>
            <OperationalScreen session={session} view="users" />
          </Suspense>
        );
      case "Vendas e Pedidos":
        return <SalesTile session={session} snapshot={snapshot} />;
      case "WhatsApp":
        return <WhatsAppTile session={session} />;
      case "Impressão":
        return <PrintingTile session={session} />;
      case "Sincronização":
        return <SyncTile pending={snapshot.pending} conflicts={snapshot.conflicts} />;
      case "Prontidão deste computador":
        return session.admin ? <ReadinessTile session={session} /> : null;
    }
  };

  return (
    <section className="settings-screen">
      <p>
        Gerencie as configurações da sua loja e personalize o sistema conforme a sua necessidade.
      </p>
      <ul className="settings-tiles" aria-label="Configurações">
        {tiles_for(session).map((tile) => (
          <li key={tile.title}>
            <button
              type="button"
              className="settings-tile"
              aria-pressed={tile.title === selected}
              onClick={() => setSelected(tile.title)}
            >
              <strong>{tile.title}</strong>
              {tile.description ? <span>{tile.description}</span> : null}
            </button>
          </li>
        ))}
      </ul>
      {changes && selected !== "Sincronização" ? (
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => setSelected("Sincronização")}
        >
          {`${snapshot.pending} alterações pendentes · ${snapshot.conflicts} conflitos — Ver Sincronização`}
        </button>
      ) : null}
      <section className="settings-panel" aria-label={`Configurações de ${selected}`}>
        {loading ? (
          <LoadingLine text="Carregando configurações…" />
        ) : (
          <>
            {own_reads ? null : <FailureLine failure={read.error} />}
            {panel()}
          </>
        )}
      </section>
    </section>
  );
}
