// The market page: every offer of every usable provider and region, cached
// lists first (with their age), then a fresh fetch by six workers with one
// tool call per provider at a time and a time limit per region; the filter
// bar, six sort keys and the offer table. Enter on a row hands the offer to
// the shell's rent prompt.
//
// Threads. The widgets and the offer lists belong to the UI loop. The
// fetches run on background tasks that share only the view's fetch state
// (MarketCore), never the view: they post their results to the loop, and a
// post that finds the view gone is dropped. The view's destruction waits for
// none of them; a region call still running after its time limit ends when
// its tool call ends and leaves its result to nobody.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "models/models.h"
#include "tui/drop_down.h"
#include "tui/flex.h"
#include "tui/input_field.h"
#include "tui/text_view.h"
#include "ui/market_filters.h"
#include "ui/market_index.h"
#include "ui/market_table.h"
#include "ui/theme.h"
#include "ui/views.h"

namespace skerrymoor::ui {

// One provider as the market's fetch sees it.
struct OfferSource {
  std::string name;  // "Azure", "GCP", "Hetzner", "AWS", "Vultr"
  models::Cloud cloud;
  std::function<bool()> usable;  // asked at every fetch
  std::function<common::Result<std::vector<models::Region>>()> getRegions;
  // ListOffersFresh with `fresh`, else ListOffers.
  std::function<common::Result<std::vector<models::Offer>>(const std::string& region, bool fresh)>
      listOffers;
};

// The five adapters in the fetch's order, each present one with its condition.
std::vector<OfferSource> ProviderSources(const Providers& providers);

// How long one region may take, counted from the start of its call
// (including the wait for its provider's lock).
inline constexpr std::chrono::milliseconds kRegionTimeLimit{20000};
// A fetch within this time after the end of a fresh one reads the caches.
inline constexpr std::chrono::seconds kFreshInterval{120};
inline constexpr int kFetchWorkers = 6;

class MarketView;

// What the fetch tasks share with the view. Any thread.
struct MarketCore {
  std::vector<OfferSource> sources;
  db::DB* db = nullptr;
  bool prefetchOnly = false;
  std::chrono::milliseconds regionLimit = kRegionTimeLimit;
  // One lock per cloud: one adapter call per provider at a time.
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> providerLocks;
  std::atomic<bool> hasOffers{false};            // the view's `offers` is non-empty
  std::atomic<long long> lastOfferRefreshNs{0};  // system clock; 0 when never
  std::weak_ptr<MarketView> view;
  // Set when the program quits: a fetch under way asks for no further region.
  std::atomic<bool> stopped{false};
  // Fetches under way (see BeginFetch).
  std::atomic<int> fetching{0};

  // Runs `fn` on the view on the UI loop and waits for it (and the redraw).
  // False when the view or the loop is gone; then `fn` never runs.
  bool PostAndWait(std::function<void(MarketView&)> fn);
  // Stops all posting: the view is going away. Any thread.
  void Detach();

 private:
  std::mutex postMu_;
  tui::Application* app_ = nullptr;
  friend class MarketView;
};

// Marks a fetch of `core` as under way until the last copy of the token is
// gone; the tasks of one fetch share it, so the hand-over from one task to
// the next leaves no gap. Any thread.
using FetchToken = std::shared_ptr<void>;
FetchToken BeginFetch(const std::shared_ptr<MarketCore>& core);

// Cached-first loading, then the fresh fetch (loadOffers); `running` is held
// until that fetch ends. Blocks; a background task.
void LoadOffers(const std::shared_ptr<MarketCore>& core, FetchToken running = nullptr);
// The cache step of LoadOffers: posts the cached lists (and waits). Blocks.
void LoadOffersFromCache(const std::shared_ptr<MarketCore>& core);
// The fresh fetch. Blocks until every region has answered or timed out.
void FetchFreshOffers(const std::shared_ptr<MarketCore>& core);
// The offer lists of store rows, decoded on up to `threads` threads;
// undecodable rows are skipped. Any thread.
std::vector<models::Offer> DecodeOfferRows(const std::map<std::string, std::string>& rows,
                                           unsigned threads);

class MarketView : public std::enable_shared_from_this<MarketView> {
 public:
  // Use NewMarketView (or NewMarketViewWithSources).
  MarketView(MarketOptions options, std::vector<OfferSource> sources);
  ~MarketView();
  MarketView(const MarketView&) = delete;
  MarketView& operator=(const MarketView&) = delete;

  // Builds the page on the first call and starts loading the offers; the
  // page for the shell. Loop thread.
  tui::PrimitivePtr GetView();
  // The fresh fetch, blocking (the prefetch runs it in its own task). Never
  // on the loop thread.
  void fetchFreshOffers();
  // Hands the offer to the shell's rent prompt. Loop thread.
  void promptRent(const models::Offer& offer);
  // Whether a fetch of this view (its loading included) is under way. Any thread.
  bool Fetching() const { return core_->fetching.load() > 0; }
  // Gives the keyboard back to the table, as on opening. Loop thread.
  void Refocus();

  // ---- Loop thread: the steps the fetches post, and what the keys do ----
  // Makes `offers` the data set as of `asOf`. The selected offer (by
  // identity) stays selected and the table keeps its scroll.
  void setOffers(std::vector<models::Offer> offers, models::TimePoint asOf);
  void setPendingOffers(std::vector<models::Offer> offers);
  void loadPendingOffers();
  // The last fresh fetch failed in every region: say so next to the data age.
  void setRefreshFailed(bool failed);
  // How many regions the last fresh fetch could not read.
  void setFailedRegions(size_t count) { failedRegions_ = count; }
  void setCurrencyText(std::string text);
  // Refilters and resorts from the top of the table.
  void applyFiltersAndRender();
  void updateCurrencyBar();
  // The loading line (nullopt), the "no offers" line, or the visible rows.
  void renderTable(bool loaded);
  void focusNext(bool backward);
  void applyFocusStyles();
  // Starts a fresh fetch in a new background task ("f").
  void startFetch();

  // ---- For tests (loop thread) ----
  const std::vector<models::Offer>& Offers() const { return offers_; }
  std::vector<models::Offer> Visible() const;
  size_t PendingCount() const { return pendingOffers_.size(); }
  int SortBy() const { return sortBy_; }
  bool SortDesc() const { return sortDesc_; }
  std::shared_ptr<OfferTable> Table() const { return table_; }
  std::shared_ptr<tui::DropDown> Geo() const { return geo_; }
  std::shared_ptr<tui::DropDown> CloudFilter() const { return cloud_; }
  std::shared_ptr<tui::InputField> Search() const { return search_; }
  std::shared_ptr<tui::InputField> Chips() const { return chips_; }
  std::shared_ptr<tui::TextView> CurrencyBar() const { return currencyBar_; }
  const RegionClusterMap& Clusters() const { return regionCluster_; }
  std::shared_ptr<MarketCore> Core() const { return core_; }

 private:
  void build();
  void setGeoOptions();
  // The rows anew from `offers` and the filters; leaves selection and scroll.
  void refilter();
  bool inputHasFocus() const;
  void focusAt(int index);
  std::optional<tui::KeyEvent> pageKey(const tui::KeyEvent& key);
  std::optional<tui::KeyEvent> tableKey(const tui::KeyEvent& key);
  void rowCells(size_t index, std::vector<tui::TableCell>& cells) const;
  int sortColumn() const;

  MarketOptions options_;
  std::shared_ptr<MarketCore> core_;
  Theme theme_;
  bool showSpot_ = false;

  // The data (loop thread).
  bool loaded_ = false;  // `offers` has been set at least once
  std::vector<models::Offer> offers_;
  std::vector<uint32_t> visible_;  // positions in offers_, in table order
  std::vector<models::Offer> pendingOffers_;
  std::optional<models::TimePoint> dataAsOf_;
  bool refreshFailed_ = false;
  size_t failedRegions_ = 0;
  int sortBy_ = kSortPrice;
  bool sortDesc_ = false;
  RegionClusterMap regionCluster_;
  OfferIndex index_;
  bool settingGeo_ = false;

  // The page.
  std::shared_ptr<tui::Flex> page_;
  std::shared_ptr<tui::DropDown> geo_, cloud_, perf_, arch_;
  std::shared_ptr<tui::InputField> chips_, ram_, search_;
  std::shared_ptr<OfferTable> table_;
  std::shared_ptr<tui::TextView> currencyBar_;
  std::vector<tui::PrimitivePtr> focusOrder_;
  int focusIdx_ = 0;
};

// A view over `sources` instead of the adapters, with its own region limit:
// the fetch without real tools. Loop thread for everything but the fetch.
std::shared_ptr<MarketView> NewMarketViewWithSources(MarketOptions options,
                                                     std::vector<OfferSource> sources,
                                                     std::chrono::milliseconds regionLimit);

}  // namespace skerrymoor::ui
