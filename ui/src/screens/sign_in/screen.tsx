// The session gate's own screens: sign-in and sign-up, the e-mail confirmation dialog, the store
// registration and "Acessar minha loja". The gate holds the state and the work; these only draw it.
import type { FormEvent } from "react";
import { Dialog } from "../../kit/dialog";
import { CheckboxField, SelectField, TextField } from "../../kit/fields";
import { BusyButton, FailureLine, LoadingLine, NoticeLine } from "../../kit/lines";
import type { GateModel } from "../../session/gate_model";
import { whatsapp_display } from "../../session/sign_in";
import "./sign_in_screen.css";

function on_submit(action: () => void) {
  return (event: FormEvent) => {
    event.preventDefault();
    action();
  };
}

function SignInForm({ model }: { model: GateModel }) {
  const { fields, busy, update } = model;
  const signup = model.mode === "signup";
  const blocked = update.blocked;
  return (
    <section className="gate-card" aria-labelledby="gate-title">
      <h2 id="gate-title">{signup ? "Criar conta" : "Acesso à loja"}</h2>
      <p>
        {signup
          ? "Cadastre seu e-mail para acessar os produtos da sua loja."
          : "Entre para consultar e cadastrar produtos reais da sua loja."}
      </p>
      <form className="gate-form" onSubmit={on_submit(model.submit)} noValidate={false}>
        {signup ? (
          <TextField
            label="Nome completo"
            value={fields.fullName}
            onChange={(v) => model.setField("fullName", v)}
            required
            maxLength={180}
            autoComplete="name"
          />
        ) : null}
        <TextField
          label="E-mail"
          type="email"
          value={fields.email}
          onChange={(v) => model.setField("email", v)}
          required
          autoComplete="username"
        />
        {signup ? (
          <div className="gate-whatsapp">
            <TextField
              label="WhatsApp com DDD *"
              type="tel"
              maxLength={30}
              placeholder="(11) 99999-9999"
              value={fields.whatsapp}
              onChange={(v) => model.setField("whatsapp", whatsapp_display(v))}
              hint="Seu WhatsApp será utilizado para suporte e auxílio na configuração do VEXUL."
              error={model.whatsappError || null}
            />
            <span className="gate-country" aria-label="Código do Brasil">
              +55
            </span>
          </div>
        ) : null}
        <TextField
          label="Senha"
          type="password"
          value={fields.password}
          onChange={(v) => model.setField("password", v)}
          required
          minLength={6}
          autoComplete={signup ? "new-password" : "current-password"}
        />
        {signup ? null : (
          <CheckboxField
            label="Lembrar acesso neste windows"
            checked={model.remember}
            onChange={model.setRemember}
          />
        )}
        <FailureLine failure={model.error} />
        <NoticeLine text={model.notice} />
        <BusyButton
          type="submit"
          className="kit-button kit-button-primary gate-submit"
          busy={busy}
          busyLabel="Aguarde…"
          disabled={model.confirmationOpen || (!signup && blocked)}
        >
          {signup ? "Cadastrar conta" : "Entrar"}
        </BusyButton>
        {!signup && blocked ? (
          <p className="gate-blocked">
            {update.version
              ? "Atualize o VEXUL antes de entrar."
              : "Verificando atualizações antes de entrar…"}
          </p>
        ) : null}
      </form>
      {signup ? (
        <p className="gate-switch">
          Já tem uma conta?{" "}
          <button type="button" className="gate-link" onClick={() => model.setMode("signin")}>
            Entrar
          </button>
        </p>
      ) : (
        <>
          <button type="button" className="gate-link" onClick={model.recover}>
            Esqueci minha senha
          </button>
          {model.rememberedReadDone && !model.remembered ? (
            <div className="gate-create">
              <button
                type="button"
                className="kit-button gate-create-button"
                onClick={() => model.setMode("signup")}
              >
                CRIAR MINHA CONTA GRÁTIS
              </button>
              <p className="gate-switch">
                Ainda não tem uma conta?{" "}
                <button type="button" className="gate-link" onClick={() => model.setMode("signup")}>
                  Criar conta
                </button>
              </p>
            </div>
          ) : null}
        </>
      )}
      <Dialog
        open={model.confirmationOpen}
        title="CONFIRMAÇÃO DE E-MAIL"
        onClose={() => {}}
        dismissible={false}
        footer={
          <button
            type="button"
            className="kit-button kit-button-primary"
            onClick={model.dismissConfirmation}
          >
            OK
          </button>
        }
      >
        <p>Cadastro realizado!</p>
        <p>Enviamos uma solicitação de confirmação para seu e-mail.</p>
        <p>
          Acesse sua caixa de entrada, confirme seu endereço de e-mail e depois entre no VEXUL com
          sua senha.
        </p>
      </Dialog>
    </section>
  );
}

function StoreRegistration({ model }: { model: GateModel }) {
  return (
    <section className="gate-card" aria-labelledby="gate-title">
      <h2 id="gate-title">Estabelecimento</h2>
      <p>Cadastre sua loja para organizar os produtos.</p>
      <form className="gate-form" onSubmit={on_submit(model.registerStore)}>
        <TextField
          label="Nome do estabelecimento"
          value={model.fields.storeName}
          onChange={(v) => model.setField("storeName", v)}
          required
          maxLength={120}
        />
        <BusyButton type="submit" className="kit-button kit-button-primary" busy={model.busy}>
          Cadastrar estabelecimento
        </BusyButton>
        <FailureLine failure={model.error} />
      </form>
      <button type="button" className="gate-link" onClick={model.signOut}>
        Sair da conta
      </button>
    </section>
  );
}

function PrepareTerminal({ model }: { model: GateModel }) {
  return (
    <section className="gate-card" aria-labelledby="gate-title">
      <h2 id="gate-title">Acessar minha loja</h2>
      {model.choices.length > 1 ? (
        <>
          <p>Escolha sua loja para continuar.</p>
          <SelectField
            label="Loja"
            ariaLabel="Estabelecimento"
            value={model.selected ?? ""}
            onChange={model.selectStore}
            disabled={model.preparing}
            choices={model.choices.map((choice) => ({ value: choice.id, label: choice.name }))}
          />
        </>
      ) : null}
      {model.preparing ? <LoadingLine text="Verificando acesso…" /> : null}
      <FailureLine failure={model.error} />
      <NoticeLine text={model.notice} />
      <button
        type="button"
        className="kit-button kit-button-quiet"
        disabled={model.busy}
        onClick={model.signOut}
      >
        Sair
      </button>
    </section>
  );
}

export default function SignInScreen({ model }: { model: GateModel }) {
  if (model.state === "no-store") return <StoreRegistration model={model} />;
  if (model.state === "prepare-terminal") return <PrepareTerminal model={model} />;
  return <SignInForm model={model} />;
}
