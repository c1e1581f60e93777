// The main window's header: the menu button, the page's title, the connection line, the
// notifications and their count, support and the profile menu, where the session gate puts the
// account line.
import { Bell, LifeBuoy, Menu } from "lucide-react";
import { useState, type ReactNode } from "react";
import { PRODUCT_WORD } from "./shell_nav";

export function ShellHeader({
  title,
  connectivity,
  unread,
  openSidebar,
  openNotifications,
  openSupport,
  openSettings,
}: {
  title: ReactNode;
  connectivity: string;
  unread: number;
  openSidebar: () => void;
  openNotifications: () => void;
  openSupport: () => void;
  openSettings: () => void;
}) {
  const [profileOpen, setProfileOpen] = useState(false);
  return (
    <header className="shell-header">
      <button
        type="button"
        className="kit-icon-button shell-menu-button"
        aria-label="Abrir menu"
        onClick={openSidebar}
      >
        <Menu aria-hidden="true" size={20} />
      </button>
      {title}
      <div className="shell-header-right">
        <span className="shell-connectivity">{connectivity}</span>
        <button
          type="button"
          className="kit-icon-button shell-notifications"
          aria-label="Notificações"
          onClick={openNotifications}
        >
          <Bell aria-hidden="true" size={20} />
          {unread > 0 ? (
            <span className="shell-badge" aria-label={`${unread} chamados com nova resposta`}>
              {unread}
            </span>
          ) : null}
        </button>
        {unread > 0 ? (
          <span
            className="shell-unread-mark"
            role="img"
            aria-label="Resposta de suporte não lida"
          />
        ) : null}
        <button
          type="button"
          className="kit-icon-button"
          aria-label="Abrir suporte"
          onClick={openSupport}
        >
          <LifeBuoy aria-hidden="true" size={20} />
        </button>
        <div className="shell-profile">
          <button
            type="button"
            className="shell-avatar shell-avatar-button"
            aria-label="Perfil do usuário"
            aria-expanded={profileOpen}
            onClick={() => setProfileOpen((open) => !open)}
          >
            {PRODUCT_WORD.charAt(0).toUpperCase() + PRODUCT_WORD.charAt(1).toLowerCase()}
          </button>
          <div className="shell-profile-menu" hidden={!profileOpen}>
            <div id="sales-account-header" />
            <button
              type="button"
              className="shell-nav-item"
              onClick={() => {
                setProfileOpen(false);
                openSettings();
              }}
            >
              Configurações
            </button>
          </div>
        </div>
      </div>
    </header>
  );
}
