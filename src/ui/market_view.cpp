// The market page: filter bar, currency bar and offer table, focus and keys.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "activitylog/activitylog.h"
#include "common/detached.h"
#include "platform/env.h"
#include "tui/application.h"
#include "ui/market.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {
namespace {

constexpr std::string_view kLoadingLine = "(loading offers...)";
constexpr std::string_view kNoOffersLine = "(no offers found)";
constexpr std::string_view kRefreshFailed = "Refresh failed: no region answered";

// The page: a stack whose open drop-down list is drawn over the rows below.
class MarketPage : public tui::Flex {
 public:
  std::vector<std::shared_ptr<tui::DropDown>> dropDowns;
  void Draw(tui::Buffer& buf) override {
    tui::Flex::Draw(buf);
    for (const auto& d : dropDowns) {
      if (d->IsOpen()) {
        d->DrawOverlay(buf, GetRect());
      }
    }
  }
};

std::string CurrentText(const tui::DropDown& d) { return d.GetCurrentOption().second; }

}  // namespace

MarketView::MarketView(MarketOptions options, std::vector<OfferSource> sources)
    : options_(std::move(options)), core_(std::make_shared<MarketCore>()) {
  core_->sources = std::move(sources);
  core_->db = options_.db;
  core_->prefetchOnly = options_.prefetchOnly;
  core_->app_ = options_.app;
  // Adds one mutex per listed cloud name to core_->providerLocks.
  for (const char* cloud : {"azure", "gcp", "hetzner", "aws", "vultr"}) {
    core_->providerLocks.emplace(cloud, std::make_unique<std::mutex>());
  }
  sortBy_ = options_.sort;
  // The SPOT column is shown only when this variable is exactly "1", and it shifts PERF one column
  // to the right.
  showSpot_ = platform::GetEnvOr("SKERRYMOOR_SHOW_SPOT") == "1";
}

MarketView::~MarketView() {
  // The table's row callback captures this. The page can keep the table alive after the view is
  // gone, so the callback is dropped here before it can dangle.
  core_->Detach();
  if (table_) {
    table_->SetRows(0, nullptr);
  }
}

std::shared_ptr<MarketView> NewMarketViewWithSources(MarketOptions options,
                                                     std::vector<OfferSource> sources,
                                                     std::chrono::milliseconds regionLimit) {
  auto view = std::make_shared<MarketView>(std::move(options), std::move(sources));
  view->Core()->regionLimit = regionLimit;
  // The view is created first so that its Core can be given the view itself.
  view->Core()->view = view;
  return view;
}

std::shared_ptr<MarketView> NewMarketView(MarketOptions options) {
  auto sources = ProviderSources(options.providers);
  return NewMarketViewWithSources(std::move(options), std::move(sources), kRegionTimeLimit);
}

tui::PrimitivePtr MarketView::GetView() {
  // The page is built once. Later calls return the same page and do not start another load.
  if (!page_) {
    build();
    if (!core_->prefetchOnly) {
      // BeginFetch runs here, on the calling thread, when the lambda is created, before the
      // detached task starts. Exceptions are logged because nothing above a detached task can
      // catch them.
      common::RunDetached([core = core_, running = BeginFetch(core_)] {
        try {
          LoadOffers(core, running);
        } catch (const std::exception& e) {
          activitylog::Logf("Market: loading failed: {}", e.what());
        }
      });
    }
  }
  return page_;
}

void MarketView::startFetch() {
  common::RunDetached([core = core_] {
    try {
      FetchFreshOffers(core);
    } catch (const std::exception& e) {
      activitylog::Logf("Market: fetch failed: {}", e.what());
    }
  });
}

void MarketView::Refocus() {
  if (!focusOrder_.empty()) {
    focusAt(0);
  }
}

void MarketView::promptRent(const models::Offer& offer) {
  if (options_.onRentOffer) {
    options_.onRentOffer(offer);
  }
}

void MarketView::build() {
  theme_ = GetTheme();
  const Theme& t = theme_;
  // Every widget callback holds only this weak pointer, so widgets kept alive by the page never
  // keep the view alive.
  std::weak_ptr<MarketView> weak = weak_from_this();
  auto refilter = [weak] {
    if (auto v = weak.lock()) {
      v->applyFiltersAndRender();
    }
  };

  auto dropDown = [&](std::string label, std::vector<std::string> choices) {
    auto d = std::make_shared<tui::DropDown>();
    d->SetLabel(std::move(label))
        .SetFieldBackgroundColor(t.FieldBg)
        .SetFieldTextColor(t.FieldFg)
        .SetLabelColor(t.Label);
    d->SetOptions(std::move(choices), nullptr);
    d->SetCurrentOption(0);
    d->SetSelectedFunc([refilter](const std::string&, int) { refilter(); });
    return d;
  };
  geo_ = dropDown("GEO ", {"All"});
  // Replaces the shared refilter handler so that setGeoOptions can change the GEO choice without
  // triggering a refilter.
  geo_->SetSelectedFunc([weak](const std::string&, int) {
    if (auto v = weak.lock(); v && !v->settingGeo_) {
      v->applyFiltersAndRender();
    }
  });
  cloud_ = dropDown("CLOUD ", {"All", "aws", "azure", "gcp", "hetzner", "vultr"});
  perf_ = dropDown("PERF ", {"All", "shared", "dedicated"});
  arch_ = dropDown("ARCH ", {"All", "x86", "arm"});

  auto input = [&](std::string label, std::string placeholder) {
    auto f = std::make_shared<tui::InputField>();
    f->SetLabel(std::move(label))
        .SetPlaceholder(std::move(placeholder))
        .SetFieldTextColor(t.FieldFg)
        .SetFieldBackgroundColor(t.FieldBg)
        .SetLabelColor(t.Label)
        .SetPlaceholderTextColor(t.Muted);
    f->SetChangedFunc([refilter](const std::string&) { refilter(); });
    return f;
  };
  chips_ = input("CHIPS ", "1-2");
  ram_ = input("RAM ", "2-4");
  search_ = input("FIND ", "search...");

  table_ = std::make_shared<OfferTable>();
  table_->SetBorder(true)
      .SetBackgroundColor(t.Background)
      .SetBorderColor(t.Border)
      .SetTitleColor(t.Title);
  table_->SetBordersColor(t.Border).SetSelectedStyle(tui::Style{t.SelectedFg, t.SelectedBg});
  // Table rows count the header, so row r shows visible_[r-1], which is itself an index into
  // offers_. The message row and the header match no offer.
  table_->SetSelectedFunc([weak](int row, int) {
    auto v = weak.lock();
    if (!v || row < 1 || static_cast<size_t>(row - 1) >= v->visible_.size()) {
      return;
    }
    models::Offer offer = v->offers_[v->visible_[static_cast<size_t>(row - 1)]];
    v->promptRent(offer);
  });
  table_->SetInputCapture([weak](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
    auto v = weak.lock();
    return v ? v->tableKey(key) : std::optional(key);
  });
  // Until offers arrive, renderTable(false) shows the loading message under the header.
  table_->SetTitle(MarketTitle(sortBy_, sortDesc_, GetTheme()));
  renderTable(false);

  auto bar = std::make_shared<tui::Flex>();
  bar->SetDirection(tui::Flex::kColumn);
  bar->SetBackgroundColor(t.HeaderBg);
  bar->AddItem(geo_, 26, 0, false)
      .AddItem(search_, 0, 1, false)
      .AddItem(cloud_, 14, 0, false)
      .AddItem(perf_, 16, 0, false)
      .AddItem(arch_, 14, 0, false)
      .AddItem(chips_, 14, 0, false)
      .AddItem(ram_, 14, 0, false);

  currencyBar_ = std::make_shared<tui::TextView>();
  currencyBar_->SetDynamicColors(true)
      .SetTextAlign(tui::Align::kLeft)
      .SetTextColor(t.Text)
      .SetBackgroundColor(t.Background);
  updateCurrencyBar();

  auto page = std::make_shared<MarketPage>();
  page->dropDowns = {geo_, cloud_, perf_, arch_};
  page->SetDirection(tui::Flex::kRow);
  page->SetBackgroundColor(t.Background);
  page->AddItem(bar, 1, 0, false).AddItem(currencyBar_, 1, 0, false).AddItem(table_, 0, 1, true);
  page->SetInputCapture([weak](const tui::KeyEvent& key) -> std::optional<tui::KeyEvent> {
    auto v = weak.lock();
    return v ? v->pageKey(key) : std::optional(key);
  });
  page_ = page;

  // pageKey relies on these positions: 0 is the table and 2 is the search field.
  focusOrder_ = {table_, geo_, search_, cloud_, perf_, arch_, chips_, ram_};
  focusIdx_ = 0;
  if (options_.app != nullptr) {
    options_.app->SetFocus(table_);
  }
  applyFocusStyles();
}

bool MarketView::inputHasFocus() const {
  return (chips_ && chips_->HasFocus()) || (ram_ && ram_->HasFocus()) ||
         (search_ && search_->HasFocus());
}

void MarketView::focusAt(int index) {
  focusIdx_ = index;
  if (options_.app != nullptr) {
    options_.app->SetFocus(focusOrder_[static_cast<size_t>(index)]);
  }
  applyFocusStyles();
}

std::optional<tui::KeyEvent> MarketView::pageKey(const tui::KeyEvent& key) {
  using tui::Key;
  if (key.key == Key::kTab) {
    focusNext(false);
    return std::nullopt;
  }
  if (key.key == Key::kBacktab) {
    focusNext(true);
    return std::nullopt;
  }
  if (key.key == Key::kEsc) {
    // An open list takes Esc to close itself; the next one leaves.
    for (const auto& list : {geo_, cloud_, perf_, arch_}) {
      if (list && list->IsOpen()) {
        return key;
      }
    }
    if (options_.onClose) {
      options_.onClose();
    }
    return std::nullopt;
  }
  // Letter shortcuts are ignored while a text field has focus, so typing "f" or "r" into FIND
  // edits the text instead.
  if (inputHasFocus() || key.key != Key::kRune) {
    return key;
  }
  switch (key.rune) {
    case '/':
      focusAt(2);
      return std::nullopt;
    case 'l':
    case 'L':
      focusAt(0);
      return std::nullopt;
    case 'f':
    case 'F':
      startFetch();
      return std::nullopt;
    case 'r':
    case 'R':
      loadPendingOffers();
      return std::nullopt;
    default:
      return key;
  }
}

std::optional<tui::KeyEvent> MarketView::tableKey(const tui::KeyEvent& key) {
  if (key.key == tui::Key::kEsc) {
    if (options_.onClose) {
      options_.onClose();
    }
    return std::nullopt;
  }
  if (key.IsRune('S')) {
    sortDesc_ = !sortDesc_;
  } else if (key.IsRune('s')) {
    // Steps to the next sort key and wraps to the first after the last.
    sortBy_ = (sortBy_ + 1) % kSortKeyCount;
  } else {
    return key;
  }
  // A new sort order goes back to the top and selects the first row.
  applyFiltersAndRender();
  return std::nullopt;
}

void MarketView::focusNext(bool backward) {
  if (focusOrder_.empty()) {
    return;
  }
  const int n = static_cast<int>(focusOrder_.size());
  // Wraps at both ends: with 8 items, going back from 0 lands on 7.
  focusAt(backward ? (focusIdx_ - 1 + n) % n : (focusIdx_ + 1) % n);
}

void MarketView::applyFocusStyles() {
  if (options_.app == nullptr || !table_) {
    return;
  }
  if (table_->HasFocus()) {
    table_->SetBorderColor(theme_.Accent).SetTitleColor(theme_.Accent);
  } else {
    table_->SetBorderColor(theme_.Border).SetTitleColor(theme_.Title);
  }
}

// Saves the selected offer before offers_ is replaced, because visible_ still indexes the old
// vector.
void MarketView::setOffers(std::vector<models::Offer> offers, models::TimePoint asOf) {
  // Where the reader is, when rows were shown: data arriving (a region at a
  // time while fetching) must not throw them back to the top.
  const bool hadRows = table_ && !visible_.empty();
  const int row = hadRows ? table_->GetSelectedRow() : 0;
  const int offset = hadRows ? table_->GetRowOffset() : 0;
  std::optional<models::Offer> selected;
  if (hadRows && row >= 1 && static_cast<size_t>(row - 1) < visible_.size()) {
    selected = offers_[visible_[static_cast<size_t>(row - 1)]];
  }

  offers_ = std::move(offers);
  loaded_ = true;
  core_->hasOffers.store(!offers_.empty());
  dataAsOf_ = asOf;
  refreshFailed_ = false;
  visible_.clear();
  // The new list invalidates visible_, so the clusters and the index are rebuilt from it before
  // filtering.
  regionCluster_ = buildClusters(offers_);
  index_ = OfferIndex(offers_, regionCluster_);
  setGeoOptions();
  if (!hadRows) {
    applyFiltersAndRender();
  } else {
    refilter();
    // The reader stays on the same offer where they can: if it was row 5 and now sits at
    // visible_[2], the target is row 3. If it is gone, the same row number is kept and Select
    // clamps it.
    int target = visible_.empty() ? 0 : row;
    if (selected && !visible_.empty()) {
      auto it = std::ranges::find_if(visible_,
                                     [&](uint32_t i) { return SameOffer(offers_[i], *selected); });
      if (it != visible_.end()) {
        target = static_cast<int>(it - visible_.begin()) + 1;
      }
    }
    // The old offset is put back and the next Draw scrolls only as far as the selection needs.
    table_->SetRowOffset(offset);
    table_->Select(target, 0);
  }
  updateCurrencyBar();
}

void MarketView::setPendingOffers(std::vector<models::Offer> offers) {
  pendingOffers_ = std::move(offers);
}

void MarketView::loadPendingOffers() {
  if (pendingOffers_.empty()) {
    return;
  }
  // Moves the list out and clears the member, whose moved-from state is otherwise unspecified, so
  // 'r' does nothing until new pending offers arrive.
  std::vector<models::Offer> next = std::move(pendingOffers_);
  pendingOffers_.clear();
  setOffers(std::move(next), std::chrono::system_clock::now());
}

void MarketView::setRefreshFailed(bool failed) { refreshFailed_ = failed; }

void MarketView::setCurrencyText(std::string text) {
  if (currencyBar_) {
    currencyBar_->SetText(std::move(text));
  }
}

void MarketView::setGeoOptions() {
  if (!geo_) {
    return;
  }
  const std::string previous = CurrentText(*geo_);
  // The previous GEO choice is looked up in the new list, so a filter the user chose stays
  // selected.
  auto choices = GeoOptionsOfLabels(index_.Labels());
  const int index = GeoOptionIndex(choices, previous);
  // The refilter that choosing runs is done by the caller, once.
  settingGeo_ = true;
  geo_->SetOptions(std::move(choices), [weak = weak_from_this()](const std::string&, int) {
    if (auto v = weak.lock(); v && !v->settingGeo_) {
      v->applyFiltersAndRender();
    }
  });
  geo_->SetCurrentOption(index);
  settingGeo_ = false;
}

std::vector<models::Offer> MarketView::Visible() const {
  std::vector<models::Offer> out;
  out.reserve(visible_.size());
  for (uint32_t i : visible_) {
    out.push_back(offers_[i]);
  }
  return out;
}

// The filter widgets are created in build before table_, so once table_ exists they exist too.
// This keeps the scroll and the selection; applyFiltersAndRender resets them.
void MarketView::refilter() {
  if (!table_) {
    return;
  }
  table_->SetTitle(MarketTitle(sortBy_, sortDesc_, GetTheme()));
  MarketFilters filters =
      ReadFilters(CurrentText(*geo_), CurrentText(*cloud_), CurrentText(*perf_),
                  CurrentText(*arch_), search_->GetText(), chips_->GetText(), ram_->GetText());
  visible_ = index_.Select(filters, sortBy_, sortDesc_);
  renderTable(true);
}

void MarketView::applyFiltersAndRender() {
  if (!table_) {
    return;
  }
  refilter();
  table_->ScrollToBeginning();
  table_->Select(visible_.empty() ? 0 : 1, 0);
}

// Gives the header column to highlight, in the order of names in renderTable. Adding SPOT at index
// 6 moves PERF to 7, and -1 highlights no column.
int MarketView::sortColumn() const {
  switch (sortBy_) {
    case kSortChip:
      return 3;
    case kSortRAM:
      return 4;
    case kSortPrice:
      return 5;
    case kSortPerf:
      return showSpot_ ? 7 : 6;
    case kSortCloud:
      return 1;
    case kSortSKU:
      return 2;
    default:
      return -1;
  }
}

void MarketView::renderTable(bool loaded) {
  if (!table_) {
    return;
  }
  const Theme& t = theme_;
  std::vector<std::string_view> names = {"GEO", "CLOUD", "SKU", "CHIP", "RAM", "$/HR"};
  if (showSpot_) {
    names.push_back("SPOT");
  }
  names.push_back("PERF");
  const int sorted = sortColumn();
  std::vector<tui::TableCell> header;
  for (size_t c = 0; c < names.size(); ++c) {
    tui::TableCell cell;
    cell.SetAlign(tui::Align::kCenter).SetAttributes(tui::kAttrBold);
    if (static_cast<int>(c) == sorted) {
      cell.SetText(fmt::format("{} {}", names[c], sortDesc_ ? "↓" : "↑"))
          .SetTextColor(t.SortedHeaderFg)
          .SetBackgroundColor(t.SortedHeaderBg);
    } else {
      cell.SetText(std::string(names[c]))
          .SetTextColor(t.TableHeaderFg)
          .SetBackgroundColor(t.TableHeaderBg);
    }
    header.push_back(std::move(cell));
  }
  table_->SetHeader(std::move(header));
  // Before the first load the message is "loading"; after a load with no matching offers it is "no
  // offers found".
  if (!loaded || visible_.empty()) {
    tui::TableCell message(std::string(loaded ? kNoOffersLine : kLoadingLine));
    message.SetAlign(tui::Align::kCenter)
        .SetExpansion(1)
        .SetTextColor(t.Hint)
        .SetBackgroundColor(t.Background);
    table_->SetMessage(std::move(message));
    return;
  }
  // The callback reads visible_ and offers_ at draw time, so only rows on screen are formatted.
  table_->SetRows(visible_.size(), [this](size_t index, std::vector<tui::TableCell>& cells) {
    rowCells(index, cells);
  });
}

void MarketView::rowCells(size_t index, std::vector<tui::TableCell>& cells) const {
  if (index >= visible_.size()) {
    return;
  }
  const Theme& t = theme_;
  const uint32_t at = visible_[index];
  const models::Offer& o = offers_[at];
  const std::string_view label = index_.Label(at);
  auto cell = [&](const std::string& text, tui::Color color) {
    tui::TableCell c(tui::Escape(text));
    c.SetTextColor(color).SetBackgroundColor(t.Background);
    cells.push_back(std::move(c));
  };
  // Cells must follow the header's column order. An empty region label shows the bare region ID.
  cell(label.empty() ? o.Region.ID : fmt::format("{} ({})", label, o.Region.ID), t.Text);
  cell(o.Cloud.str(), t.Info);
  cell(o.ProviderSKU, t.Text);
  cell(fmt::format("{}v {}", o.VCPU, o.Arch.str()), t.Text);
  cell(fmt::format("{:.1f}", o.RAMGb), t.Text);
  cell(PriceText(o.PricePerHour), PriceColor(o.PricePerHour, t));
  if (showSpot_) {
    cell(PriceText(o.SpotPricePerHour), o.SpotPricePerHour > 0 ? t.Info : t.Muted);
  }
  cell(o.Perf.str(), t.Muted);
  // Only the last cell, PERF, is centred.
  cells.back().SetAlign(tui::Align::kCenter);
}

void MarketView::updateCurrencyBar() {
  if (!currencyBar_) {
    return;
  }
  // Every time on the dashboard is the user's local time, the store's included.
  std::string text = CurrencyBarText(dataAsOf_, false, pendingOffers_.size(), theme_);
  if (refreshFailed_) {
    // The failure text is wrapped in colour tags that the currency bar reads because dynamic
    // colours are on.
    text += fmt::format("  [{}]{}[-]", colorToTag(theme_.Error), kRefreshFailed);
  }
  text += FailedRegionsNote(failedRegions_, theme_);
  currencyBar_->SetText(std::move(text));
}

}  // namespace skerrymoor::ui
