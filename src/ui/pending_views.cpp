// TEMPORARY stand-ins for the views the shell opens, so the program links
// and its end-to-end runs work until the real views land (they replace this
// whole file). Each keeps to the call fixed in views.h and does the least.
#include <atomic>
#include <thread>

#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "platform/paths.h"
#include "tui/flex.h"
#include "tui/modal.h"
#include "tui/tags.h"
#include "tui/text_view.h"
#include "ui/theme.h"
#include "ui/views.h"

namespace skerrymoor::ui {

class MarketView {
 public:
  std::shared_ptr<tui::TextView> view = std::make_shared<tui::TextView>();
};
std::shared_ptr<MarketView> NewMarketView(MarketOptions) {
  auto v = std::make_shared<MarketView>();
  v->view->SetBorder(true).SetTitle(" MARKET ").SetText("The market is coming. Press Esc to return.");
  return v;
}
tui::PrimitivePtr ViewOf(MarketView& v) { return v.view; }
void FetchFreshOffers(MarketView&) {}

}  // namespace skerrymoor::ui
