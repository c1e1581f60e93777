#pragma once

// Test builds only: the PDV window driven as a cashier would, by keys and typing in the page.
// With VEXUL_TEST_PDV_SNAPSHOTS=<folder>, VEXUL_TEST_PDV_SIGNIN={"store","login","secret"} and
// VEXUL_TEST_PDV_PROBE={"phase": "sale"|"restore", "name", "code", "pix", "cash", "tendered",
// "sale"} the test probe signs in offline once the main page has loaded, then:
//   sale     presses F3 in the main window, finds one product by name and one by code in the new
//            sale window, adds them, photographs the lines ("pdv-lines.png"), presses F1, pays by
//            PIX and cash with change in Misto, photographs the payment ("pdv-payment.png"),
//            confirms, opens "Vendas" in the main window and photographs "Concluídas"
//            ("pdv-concluidas.png"), edits the sale from its row, changes its first line's
//            quantity, waits for the draft to hold it, logs and then kills its own process;
//   restore  opens the edit window of `sale` and photographs the restored draft
//            ("pdv-restored.png").
// Each step logs "test: pdv {step} {json}" with what the page shows.

#include "desktop/desktop.h"

#include <functional>

namespace vexul::pdv_probe {

#ifdef VEXUL_TEST_BUILD
bool requested();
// Off the main thread; calls `finish` at the end (the sale phase ends the process instead).
void probe_pdv(desktop::Application& app, const desktop::Window& main, std::function<void()> finish);
#endif

}  // namespace vexul::pdv_probe
