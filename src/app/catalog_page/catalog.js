// The local catalog window's page. Every decision belongs to the native half: the page calls its
// commands, shows what they answer and keeps only what it shows. Outside text is written with
// textContent only; money and quantity products are computed in BigInt.
"use strict";

(() => {
  let api = "";
  let key = "";
  let token = "";
  let identity = "";
  let saleOperator = null;
  let saleGeneration = null;
  let saleStore = "";
  let saleItems = [];
  let saleAttempt = null;
  let saleBusy = false;

  const draftPrefix = "vexul-offline-sale-attempt:";
  const retryNote =
    ". Repita a confirmação com o mesmo identificador; não inicie outra venda antes de consultar a situação.";
  const statusLabels = {
    pending: "Pendente",
    syncing: "Sincronizando",
    synced: "Sincronizada",
    conflict: "Conflito",
    error: "Erro",
    excluded: "Excluída da sincronização",
  };

  const $ = (id) => document.getElementById(id);

  // The page's own failures; any other failure (a command's refusal arrives as a plain text) is
  // shown as "Operação indisponível".
  class PageError extends Error {}
  const fail = (text) => {
    throw new PageError(text);
  };

  const say = (text) => {
    $("status").textContent = text;
  };
  const show = (id) => {
    $(id).hidden = false;
  };
  const hide = (id) => {
    $(id).hidden = true;
  };
  const empty = (id) => {
    $(id).replaceChildren();
  };

  async function native(command, args) {
    const bridge = window.__VEXUL__;
    if (!bridge || typeof bridge.invoke !== "function")
      fail("Canal local indisponível");
    return bridge.invoke(command, args);
  }

  // ---------------------------------------------------------------------------------------------
  // Formats

  const moneyFormat = new Intl.NumberFormat("pt-BR", {
    style: "currency",
    currency: "BRL",
  });
  const quantityFormat = new Intl.NumberFormat("pt-BR", {
    maximumFractionDigits: 3,
  });
  const dateFormat = new Intl.DateTimeFormat("pt-BR", {
    dateStyle: "short",
    timeStyle: "short",
  });

  // An exact decimal text of an integer divided by 10^digits, for the formatters.
  function decimal(value, digits) {
    const big = BigInt(value);
    const negative = big < 0n;
    const magnitude = negative ? -big : big;
    const scale = 10n ** BigInt(digits);
    const fraction = String(magnitude % scale).padStart(digits, "0");
    return `${negative ? "-" : ""}${magnitude / scale}.${fraction}`;
  }
  const money = (cents) => moneyFormat.format(decimal(cents, 2));
  const quantity = (milliunits, unit) =>
    `${quantityFormat.format(decimal(milliunits, 3))} ${unit}`;
  const when = (text) => dateFormat.format(new Date(text));

  // (quantity × price + 500) / 1000, the quotient cut toward zero.
  const subtotal = (line) =>
    (BigInt(line.quantity_milliunits) * BigInt(line.price_cents) + 500n) /
    1000n;

  function cell(row, text) {
    const td = document.createElement("td");
    td.textContent = text;
    row.append(td);
    return td;
  }

  function fillStores(stores) {
    for (const id of ["saved-store", "sales-store", "sale-store"]) {
      const select = $(id);
      select.replaceChildren(
        ...stores.map(([store, name]) => {
          const option = document.createElement("option");
          option.value = store;
          option.textContent = name;
          return option;
        }),
      );
    }
  }
  const reloadStores = async () => fillStores(await native("stores", {}));

  // ---------------------------------------------------------------------------------------------
  // Busy wrapper

  async function run(button, action) {
    if (button) button.disabled = true;
    say("Aguarde…");
    try {
      await action();
    } catch (error) {
      say(error instanceof PageError ? error.message : "Operação indisponível");
    } finally {
      if (button) button.disabled = false;
    }
  }

  function onSubmit(formId, action) {
    $(formId).addEventListener("submit", (event) => {
      event.preventDefault();
      const button =
        event.submitter || $(formId).querySelector('[type="submit"]');
      return run(button, action);
    });
  }
  function onClick(buttonId, action) {
    $(buttonId).addEventListener("click", () => run($(buttonId), action));
  }

  // ---------------------------------------------------------------------------------------------
  // Cloud relay: the page never opens a connection itself.

  async function cloudFetch(address, options = {}) {
    const request = new Request(address, options);
    const url = new URL(request.url);
    if (url.origin !== new URL(api).origin) fail("cloud_origin_denied");
    const headers = {};
    request.headers.forEach((value, name) => {
      headers[name] = value;
    });
    const relayed = {
      base_url: api.replace(/\/$/, ""),
      path: url.pathname + url.search,
      method: request.method,
      headers,
    };
    const authorization = request.headers.get("authorization");
    if (authorization && authorization.startsWith("Bearer "))
      relayed.token = authorization.slice(7);
    if (request.method !== "GET") relayed.body = await request.text();
    const answer = await native("cloud_request", { request: relayed });
    return new Response(answer.status === 204 ? null : answer.body, {
      status: answer.status,
      headers: answer.headers,
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Session

  function clearSession() {
    token = "";
    $("password").value = "";
    hide("bind");
    show("signin");
    empty("store");
  }

  function resetSaleState() {
    saleOperator = null;
    saleGeneration = null;
    saleStore = "";
    saleItems = [];
    saleAttempt = null;
  }

  async function watchSession() {
    let session;
    try {
      session = await native("local_session", {});
    } catch {
      say("Não foi possível conferir a sessão nativa.");
      return;
    }
    if (
      session == null ||
      (saleGeneration !== null && session.generation !== saleGeneration)
    ) {
      clearSession();
      resetSaleState();
      hide("sale-editor");
      show("sale-access");
      for (const input of document.querySelectorAll('input[type="password"]'))
        input.value = "";
      for (const id of [
        "results",
        "sales-results",
        "sale-products",
        "sale-items",
      ])
        empty(id);
    }
  }

  async function signIn() {
    const signin = await cloudFetch(
      `${api}/auth/v1/token?grant_type=password`,
      {
        method: "POST",
        headers: { apikey: key, "Content-Type": "application/json" },
        body: JSON.stringify({
          email: $("email").value.trim(),
          password: $("password").value,
        }),
      },
    );
    if (!signin.ok)
      fail("Não foi possível entrar. Confira sua conta e sua conexão.");
    const session = await signin.json();
    token =
      typeof session.access_token === "string" ? session.access_token : "";
    $("password").value = "";
    const headers = { apikey: key, Authorization: `Bearer ${token}` };
    const user = await cloudFetch(`${api}/auth/v1/user`, { headers });
    if (!user.ok) {
      clearSession();
      fail("Sessão inválida");
    }
    const { id } = await user.json();
    const roles = await cloudFetch(
      `${api}/rest/v1/user_roles?select=establishment_id,role&user_id=eq.${encodeURIComponent(id)}`,
      { headers },
    );
    if (!roles.ok) {
      clearSession();
      fail("Permissão indisponível");
    }
    const rows = await roles.json();
    $("store").replaceChildren(
      ...rows.map((row) => {
        const option = document.createElement("option");
        option.value = row.establishment_id;
        option.textContent = `${row.establishment_id} (${row.role})`;
        return option;
      }),
    );
    hide("signin");
    show("bind");
    say("Conta conectada.");
  }

  async function bind() {
    const store = $("store").value;
    if (!store || !identity) fail("Escolha um estabelecimento autorizado");
    await native("connect", {
      store,
      name: $("terminal-name").value,
      token,
      secret: $("new-secret").value,
    });
    $("new-secret").value = "";
    await reloadStores();
    say("Catálogo sincronizado.");
  }

  async function refresh() {
    const store = $("store").value;
    if (!token || !store) fail("Entre na conta primeiro");
    await native("refresh", { store, token });
    await reloadStores();
    say("Catálogo atualizado.");
  }

  async function logout() {
    await native("close_local_session", {});
    clearSession();
    resetSaleState();
    hide("sale-editor");
    show("sale-access");
    say("Sessão local encerrada.");
  }

  // ---------------------------------------------------------------------------------------------
  // Saved products

  async function lookup() {
    const store = $("saved-store").value;
    if (!store) fail("Nenhum catálogo sincronizado");
    const answer = await native("lookup", {
      store,
      secret: $("secret").value,
      term: $("term").value,
    });
    $("secret").value = "";
    const items = answer.products;
    $("results").replaceChildren(
      ...items.map((product) => {
        const row = document.createElement("tr");
        cell(row, product.name);
        cell(row, product.internal_code);
        cell(row, money(product.price_cents));
        cell(row, quantity(product.stock_milliunits, product.unit));
        return row;
      }),
    );
    const updated = answer.updated_at
      ? when(answer.updated_at)
      : "não informada";
    $("age").textContent =
      `Consulta local; última sincronização: ${updated}. Preços e estoque podem estar desatualizados.`;
    say(`${items.length} produto(s) encontrado(s).`);
  }

  // ---------------------------------------------------------------------------------------------
  // Offline sale

  const draftKey = () => `${draftPrefix}${saleStore}:${saleOperator}`;
  const lineOf = (row, quantityMilliunits) => ({
    id: row.id,
    name: row.name,
    internal_code: row.internal_code,
    unit: row.unit,
    price_cents: row.price_cents,
    available_milliunits: row.available_milliunits,
    quantity_milliunits: quantityMilliunits,
  });

  async function enterSale() {
    saleStore = $("sale-store").value;
    if (!saleStore) fail("Nenhum estabelecimento vinculado");
    // Presenting the code unlocks the code's operator.
    await native("sale_products", {
      store: saleStore,
      secret: $("sale-secret").value,
      term: "",
    });
    const session = await native("local_session", {});
    if (session == null) fail("Sessão encerrada");
    saleOperator = session.operator_id;
    saleGeneration = session.generation;
    $("sale-secret").value = "";
    hide("sale-access");
    show("sale-editor");
    const stored = localStorage.getItem(draftKey());
    if (
      stored === null &&
      localStorage.getItem(`${draftPrefix}${saleStore}`) !== null
    ) {
      say(
        "Rascunho legado preservado: confira o histórico antes de repetir essa operação.",
      );
    }
    saleAttempt = null;
    if (stored !== null) {
      try {
        saleAttempt = JSON.parse(stored);
      } catch {
        localStorage.removeItem(draftKey());
      }
    }
    saleItems = [];
    if (saleAttempt && Array.isArray(saleAttempt.items)) {
      const current = await native("sale_products", {
        store: saleStore,
        secret: "",
        term: "",
      });
      saleItems = saleAttempt.items.map((item) => {
        const row = current.find((product) => product.id === item.id);
        return row
          ? {
              ...lineOf(row, item.quantity_milliunits),
              price_cents: item.price_cents,
            }
          : { ...item };
      });
      $("sale-method").value = saleAttempt.method;
      say(
        "Tentativa anterior recuperada. Repita a confirmação para consultar o mesmo identificador.",
      );
    } else {
      saleAttempt = null;
    }
    renderSale();
    if (!saleAttempt) await searchSaleProducts();
  }

  async function searchSaleProducts() {
    const rows = await native("sale_products", {
      store: saleStore,
      secret: "",
      term: $("sale-term").value,
    });
    $("sale-products").replaceChildren(
      ...rows.map((product) => {
        const row = document.createElement("tr");
        cell(row, product.name);
        cell(row, product.internal_code);
        cell(row, money(product.price_cents));
        cell(row, quantity(product.available_milliunits, product.unit));
        const add = document.createElement("button");
        add.type = "button";
        add.textContent = "+";
        add.title = "Adicionar produto";
        add.dataset.available = String(product.available_milliunits);
        add.disabled = product.available_milliunits < 1 || saleAttempt !== null;
        add.addEventListener("click", () => addProduct(product));
        cell(row, "").append(add);
        return row;
      }),
    );
  }

  function addProduct(product) {
    if (saleAttempt !== null) return;
    const line = saleItems.find((item) => item.id === product.id);
    if (line) {
      if (line.quantity_milliunits + 1000 > line.available_milliunits) {
        say("Estoque local insuficiente.");
        return;
      }
      line.quantity_milliunits += 1000;
    } else {
      saleItems.push(
        lineOf(product, Math.min(1000, product.available_milliunits)),
      );
    }
    renderSale();
  }

  function changeQuantity(line, field) {
    const n = Number(field.value);
    const m = Math.round(n * 1000);
    const refused =
      !Number.isFinite(n) ||
      n <= 0 ||
      Math.abs(n * 1000 - m) > 1e-7 ||
      (line.unit !== "kg" && m % 1000 !== 0) ||
      m > line.available_milliunits;
    if (refused) {
      say("Quantidade inválida ou acima do estoque disponível.");
      field.value = String(line.quantity_milliunits / 1000);
      return;
    }
    line.quantity_milliunits = m;
    renderSale();
  }

  function renderSale() {
    const frozen = saleAttempt !== null;
    $("sale-items").replaceChildren(
      ...saleItems.map((line) => {
        const row = document.createElement("tr");
        cell(row, line.name);
        cell(row, line.internal_code);
        const field = document.createElement("input");
        field.type = "number";
        field.min = line.unit === "kg" ? "0.001" : "1";
        field.step = field.min;
        field.value = String(line.quantity_milliunits / 1000);
        field.disabled = frozen;
        field.addEventListener("change", () => changeQuantity(line, field));
        cell(row, "").append(field);
        cell(row, money(line.price_cents));
        cell(row, money(subtotal(line)));
        const remove = document.createElement("button");
        remove.type = "button";
        remove.textContent = "×";
        remove.title = "Remover item";
        remove.disabled = frozen;
        remove.addEventListener("click", () => {
          saleItems = saleItems.filter((item) => item.id !== line.id);
          renderSale();
        });
        cell(row, "").append(remove);
        return row;
      }),
    );
    $("sale-total").textContent = money(
      saleItems.reduce((total, line) => total + subtotal(line), 0n),
    );
    $("sale-confirm").disabled = saleBusy || saleItems.length === 0;
    $("sale-method").disabled = frozen;
    $("sale-search").hidden = frozen;
    for (const add of $("sale-products").querySelectorAll("button")) {
      add.disabled = Number(add.dataset.available) < 1 || frozen;
    }
  }

  async function confirmSale() {
    if (saleBusy || saleItems.length === 0) return;
    if (!saleAttempt) {
      const attempt = {
        operation: crypto.randomUUID(),
        method: $("sale-method").value,
        items: saleItems.map((line) => lineOf(line, line.quantity_milliunits)),
      };
      try {
        localStorage.setItem(draftKey(), JSON.stringify(attempt));
      } catch {
        say("Não foi possível preservar o identificador da venda.");
        return;
      }
      saleAttempt = attempt;
    }
    saleBusy = true;
    renderSale();
    say("Registrando venda local…");
    try {
      const receipt = await native("create_offline_sale", {
        store: saleStore,
        operator: saleOperator,
        secret: "",
        operation: saleAttempt.operation,
        method: saleAttempt.method,
        lines: saleAttempt.items.map((item) => ({
          product_id: item.id,
          quantity_milliunits: item.quantity_milliunits,
          unit_price_cents: item.price_cents,
        })),
      });
      // The draft is removed under the editor's establishment and operator as they stand now: when the
      // session watch cleared them meanwhile, the draft stays and is taken up on the next entry.
      if (receipt.committed !== true) {
        if (receipt.existing !== true) {
          localStorage.removeItem(draftKey());
          saleAttempt = null;
        }
        fail(receipt.error || "Venda recusada");
      }
      localStorage.removeItem(draftKey());
      saleAttempt = null;
      saleItems = [];
      empty("sale-products");
      say(`Venda ${receipt.operation} registrada — PENDENTE DE SINCRONIZAÇÃO.`);
      $("sales-store").value = saleStore;
      showSales(await native("sale_status", { store: saleStore, secret: "" }));
      try {
        await searchSaleProducts();
      } catch {
        // The sale is recorded; a failed product list is of no consequence here.
      }
    } catch (error) {
      say(
        `${error instanceof PageError ? error.message : "Operação incerta"}${retryNote}`,
      );
    } finally {
      saleBusy = false;
      renderSale();
    }
  }

  function closeSale() {
    resetSaleState();
    hide("sale-editor");
    show("sale-access");
    hide("sale-panel");
    show("new-sale");
    empty("sale-products");
    empty("sale-items");
  }

  // ---------------------------------------------------------------------------------------------
  // Local sales

  function showSales(sales) {
    $("sales-results").replaceChildren(
      ...sales.map((sale) => {
        const row = document.createElement("tr");
        const box = document.createElement("input");
        box.type = "checkbox";
        box.value = sale.id;
        box.setAttribute("aria-label", `Selecionar venda ${sale.id}`);
        box.disabled = sale.status === "synced" || sale.status === "excluded";
        cell(row, "").append(box);
        cell(row, sale.id);
        cell(row, when(sale.created_at));
        cell(row, money(sale.total_cents));
        const label = statusLabels[sale.status] ?? "Desconhecida";
        cell(row, sale.error_code ? `${label} — ${sale.error_code}` : label);
        return row;
      }),
    );
    $("sales-count").textContent = `${sales.length} venda(s) local(is).`;
  }

  const selectedSales = () =>
    [...$("sales-results").querySelectorAll('input[type="checkbox"]')]
      .filter((box) => box.checked)
      .map((box) => box.value);

  async function salesStatus() {
    const store = $("sales-store").value;
    if (!store) fail("Nenhum estabelecimento autorizado");
    const sales = await native("sale_status", {
      store,
      secret: $("sales-secret").value,
    });
    $("sales-secret").value = "";
    showSales(sales);
    say("Consulta concluída.");
  }

  async function syncSelected() {
    const store = $("sales-store").value;
    const operations = selectedSales();
    if (!token) fail("Entre na conta antes de sincronizar");
    if (!store || operations.length === 0)
      fail("Selecione ao menos uma venda pendente");
    const sales = await native("sync_offline_sales", {
      store,
      secret: $("sync-secret").value,
      token,
      operations,
    });
    $("sync-secret").value = "";
    showSales(sales);
    say("Sincronização manual concluída.");
  }

  async function excludeSelected() {
    const store = $("sales-store").value;
    const operations = selectedSales();
    const reason = $("exclude-reason").value.trim();
    if (!token) fail("Entre com uma conta administradora antes de excluir");
    if (!store || operations.length === 0 || !reason)
      fail("Selecione as vendas e informe o motivo");
    const sales = await native("exclude_offline_sales", {
      store,
      secret: $("sync-secret").value,
      token,
      operations,
      reason,
    });
    $("sync-secret").value = "";
    $("exclude-reason").value = "";
    showSales(sales);
    say("Vendas mantidas localmente e excluídas da sincronização.");
  }

  // ---------------------------------------------------------------------------------------------
  // Start

  async function start() {
    try {
      const configuration = await native("cloud_configuration", {});
      api = configuration.url;
      key = configuration.key;
      identity = await native("installation", {});
      await reloadStores();
    } catch {
      say("Catálogo local indisponível.");
    }
    try {
      await window.__VEXUL__.listen("vexul-local-session-changed", () =>
        watchSession(),
      );
    } catch {
      say(
        "Notificações da sessão indisponíveis; confira novamente ao abrir a janela.",
      );
    }
    window.addEventListener("focus", () => watchSession());
    onSubmit("signin", signIn);
    onSubmit("bind", bind);
    onClick("update", refresh);
    onClick("logout", logout);
    onSubmit("search", lookup);
    $("new-sale").addEventListener("click", () => {
      show("sale-panel");
      hide("new-sale");
    });
    onSubmit("sale-access", enterSale);
    onSubmit("sale-search", searchSaleProducts);
    $("sale-confirm").addEventListener("click", () => confirmSale());
    $("sale-close").addEventListener("click", closeSale);
    onSubmit("sale-status-form", salesStatus);
    onClick("sync-selected", syncSelected);
    onClick("exclude-selected", excludeSelected);
    $("sale-sync-form").addEventListener("submit", (event) =>
      event.preventDefault(),
    );
  }

  if (document.readyState === "loading")
    document.addEventListener("DOMContentLoaded", () => start());
  else start();
})();
