// The wizard's state and its actions: the file read, the mapping, the plan and the run. Reads and
// writes go through the functions handed in, so the dialog's views stay plain.
import { useCallback, useRef, useState } from "react";
import { dispatch_window_event, EVENTS, failure_text, new_operation_id } from "../../../kit";
import { invoke_command } from "../../../native/channel";
import {
  apply_saved_mapping,
  guess_mapping,
  mapping_document,
  type Mapping,
  type PolicyKey,
  type StockPolicyKey,
} from "../../../domain/catalog_import/fields";
import type { DecimalSeparator } from "../../../domain/catalog_import/numbers";
import {
  plan_import,
  recorded_plan,
  type ImportPlan,
} from "../../../domain/catalog_import/planner";
import {
  FILE_LIMIT_BYTES,
  type CsvEncoding,
  type ImportSheet,
} from "../../../domain/catalog_import/read_file";
import {
  DONE_TEXT,
  empty_totals,
  error_report,
  failed_text,
  PAUSED_TEXT,
  run_import,
  type ResultRow,
  type Totals,
} from "./runner";
import {
  read_catalogue,
  read_mappings,
  read_previous_jobs,
  type PreviousJob,
  type ReadFile,
  type SavedMapping,
} from "./sources";

export type Step = 1 | 2 | 3 | 4 | 5;
export type Busy = "" | "read" | "plan" | "run";
export type SaveFile = (name: string, bytes: Uint8Array) => Promise<boolean>;

export interface WizardDeps {
  store: string;
  read_file: ReadFile;
  save_file: SaveFile;
}

export function useImportWizard({ store, read_file, save_file }: WizardDeps) {
  const [step, setStep] = useState<Step>(1);
  const [busy, setBusy] = useState<Busy>("");
  const [failure, setFailure] = useState("");
  const [job, setJob] = useState(new_operation_id());
  const [encoding, setEncoding] = useState<CsvEncoding>("utf-8");
  const [file, setFile] = useState<{ name: string; sheets: ImportSheet[] } | null>(null);
  const [sheet, setSheet] = useState(0);
  const [header, setHeader] = useState(0);
  const [mapping, setMapping] = useState<Mapping>([]);
  const [policy, setPolicy] = useState<PolicyKey>("review");
  const [stockPolicy, setStockPolicy] = useState<StockPolicyKey>("keep");
  const [decimal, setDecimal] = useState<DecimalSeparator>(",");
  const [saved, setSaved] = useState<SavedMapping[]>([]);
  const [previous, setPrevious] = useState<PreviousJob[]>([]);
  const [mappingName, setMappingName] = useState("");
  const [notice, setNotice] = useState("");
  const [plan, setPlan] = useState<ImportPlan | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [backup, setBackup] = useState("");
  const [totals, setTotals] = useState<Totals>(empty_totals());
  const [results, setResults] = useState<ResultRow[]>([]);
  const [progress, setProgress] = useState<{ processed: number; total: number } | null>(null);
  const [message, setMessage] = useState("");
  const pause = useRef(false);
  const choice = useRef(0);

  const fail = (error: unknown) => setFailure(failure_text(error, "Falha na importação"));
  const headers = (f = file, s = sheet, h = header) => f?.sheets[s]?.rows[h] ?? [];

  // Each opening: a new job, step 1, and the operator's mappings and previous imports again.
  const reset = useCallback(() => {
    setStep(1);
    setBusy("");
    setFailure("");
    setJob(new_operation_id());
    setFile(null);
    setPlan(null);
    setConfirmed(false);
    setBackup("");
    setTotals(empty_totals());
    setResults([]);
    setProgress(null);
    setMessage("");
    setNotice("");
    pause.current = false;
    read_mappings(store).then(setSaved, () => setSaved([]));
    read_previous_jobs(store).then(setPrevious, () => setPrevious([]));
  }, [store]);

  const choose_file = async (chosen: File) => {
    const turn = ++choice.current;
    setFailure("");
    if (chosen.size > FILE_LIMIT_BYTES) return fail("Arquivo acima de 32 MB.");
    setBusy("read");
    try {
      const sheets = await read_file(await chosen.arrayBuffer(), chosen.name, encoding);
      if (turn !== choice.current) return;
      setFile({ name: chosen.name, sheets });
      setSheet(0);
      setHeader(0);
      setMapping(guess_mapping(sheets[0]?.rows[0] ?? []));
      setPlan(null);
      setStep(2);
    } catch (error) {
      if (turn === choice.current) fail(error);
    } finally {
      if (turn === choice.current) setBusy("");
    }
  };

  const choose_sheet = (index: number) => {
    setSheet(index);
    setHeader(0);
    setMapping(guess_mapping(headers(file, index, 0)));
  };
  const choose_header = (line: number) => {
    const rows = file?.sheets[sheet]?.rows.length ?? 1;
    const clamped = Math.min(Math.max(line, 1), Math.max(rows - 1, 1)) - 1;
    setHeader(clamped);
    setMapping(guess_mapping(headers(file, sheet, clamped)));
  };
  const choose_saved = (name: string) => {
    const found = saved.find((m) => m.name === name);
    if (!found) return;
    setMapping(apply_saved_mapping(headers(), found.document));
    const document = (found.document ?? {}) as Partial<
      Record<"decimal" | "stockPolicy" | "policy", string>
    >;
    if (document.decimal === "," || document.decimal === ".") setDecimal(document.decimal);
    if (document.stockPolicy === "keep" || document.stockPolicy === "balance")
      setStockPolicy(document.stockPolicy);
    if (
      document.policy === "review" ||
      document.policy === "ignore" ||
      document.policy === "update"
    )
      setPolicy(document.policy);
  };
  const save_mapping = async () => {
    setFailure("");
    try {
      const document = mapping_document(headers(), mapping, { decimal, stockPolicy, policy });
      setSaved(await read_mappings(store, { name: mappingName, document }));
      setNotice("Mapeamento salvo para este usuário e estabelecimento neste terminal.");
    } catch (error) {
      fail(error);
    }
  };

  const analyse = async () => {
    if (!file) return;
    setFailure("");
    setBusy("plan");
    try {
      const catalogue = await read_catalogue(store);
      const planned = await plan_import({
        file: file.name,
        sheet: file.sheets[sheet],
        header,
        mapping,
        policy,
        stockPolicy,
        decimal,
        ...catalogue,
      });
      setPlan(planned);
      setConfirmed(false);
      setStep(3);
    } catch (error) {
      fail(error);
    } finally {
      setBusy("");
    }
  };

  // A resumed job sends its stored plan back as it was recorded, byte for byte.
  const run = async (id = job, chosen: ImportPlan | null = plan, stored = false) => {
    if (!chosen) return;
    const sent = stored ? chosen : recorded_plan(chosen);
    setBusy("run");
    setFailure("");
    setMessage("");
    setTotals(empty_totals());
    setResults([]);
    setProgress(null);
    pause.current = false;
    try {
      const outcome = await run_import(
        chosen.rows.length,
        {
          begin: async () =>
            (await invoke_command("catalog_import_begin", { store, job: id, plan: sent })) as {
              backup: string;
            },
          chunk: (offset) => invoke_command("catalog_import_chunk", { store, job: id, offset }),
        },
        {
          started: (path) => {
            setBackup(path);
            setStep(5);
          },
          progressed: (processed, total, sums, rows) => {
            setProgress({ processed, total });
            setTotals(sums);
            setResults([...rows]);
          },
          pause_requested: () => pause.current,
        },
      );
      if (outcome === "paused") setMessage(PAUSED_TEXT);
      else {
        setMessage(DONE_TEXT);
        dispatch_window_event(EVENTS.outboxChanged);
        dispatch_window_event(EVENTS.productChanged);
      }
    } catch (error) {
      setMessage(failed_text(failure_text(error, "Falha na importação")));
    } finally {
      setBusy("");
    }
  };

  const resume_previous = (previous_job: PreviousJob) => {
    const chosen = previous_job.plan as ImportPlan;
    if (!chosen || !Array.isArray(chosen.rows)) return;
    setJob(previous_job.id);
    setPlan(chosen);
    setConfirmed(true);
    setStep(5);
    void run(previous_job.id, chosen, true);
  };

  const download_report = async () => {
    try {
      await save_file("erros-importacao.csv", new TextEncoder().encode(error_report(results)));
    } catch (error) {
      fail(error);
    }
  };

  return {
    step,
    setStep,
    busy,
    failure,
    encoding,
    setEncoding,
    file,
    sheet,
    header,
    headers: headers(),
    mapping,
    setMapping,
    policy,
    setPolicy,
    stockPolicy,
    setStockPolicy,
    decimal,
    setDecimal,
    saved,
    previous,
    mappingName,
    setMappingName,
    notice,
    plan,
    setPlan,
    confirmed,
    setConfirmed,
    backup,
    totals,
    results,
    progress,
    message,
    reset,
    choose_file,
    choose_sheet,
    choose_header,
    choose_saved,
    save_mapping,
    analyse,
    run: () => run(),
    request_pause: () => (pause.current = true),
    resume_previous,
    download_report,
  };
}

export type Wizard = ReturnType<typeof useImportWizard>;
