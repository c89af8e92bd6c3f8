// The market's offer loading: the cached lists, then the fresh fetch with
// six workers, one lock per provider and a time limit per region.
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <numeric>
#include <span>
#include <thread>

#include "activitylog/activitylog.h"
#include "cloud/aws.h"
#include "cloud/azure.h"
#include "cloud/gcp.h"
#include "cloud/hetzner.h"
#include "cloud/vultr.h"
#include "common/detached.h"
#include "common/parallel.h"
#include "db/db.h"
#include "geo/regions.h"
#include "models/offer_lists.h"
#include "platform/env.h"
#include "platform/memory.h"
#include "tui/application.h"
#include "ui/market.h"
#include "ui/tui_log.h"

namespace skerrymoor::ui {
namespace {

using OfferList = std::vector<models::Offer>;
using OffersResult = common::Result<OfferList>;
using Clock = std::chrono::steady_clock;

// Wall-clock nanoseconds since the epoch: the clock lastOfferRefreshNs is stored in and compared
// against kFreshInterval.
long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "1.5s", "350ms": the short duration form of the debug lines.
std::string ShortDuration(Clock::duration d) {
  // Below 1000 ms prints milliseconds; otherwise seconds with {:g}: 1500 ms gives "1.5s", 2000 ms
  // gives "2s".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1000) {
    return fmt::format("{}ms", ms);
  }
  return fmt::format("{:g}s", static_cast<double>(ms) / 1000.0);
}

template <typename P>
OfferSource Source(std::string name, std::string cloud, P* p, std::function<bool()> usable) {
  OfferSource s;
  s.name = std::move(name);
  s.cloud = std::move(cloud);
  s.usable = std::move(usable);
  s.getRegions = [p] { return p->GetRegions(); };
  s.listOffers = [p](const std::string& region, bool fresh) {
    return fresh ? p->ListOffersFresh(region) : p->ListOffers(region);
  };
  return s;
}

// What a region call's sub-task hands back: a queue of one that nobody need read.
struct Slot {
  // Written once by the sub-task under mu. It is shared, so it outlives a waiter that gave up on
  // the time limit.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<OffersResult> result;
};

struct OfferResult {
  models::Cloud cloud;
  std::string regionID;
  OfferList offers;
  std::optional<common::Error> err;
};

// The fetch's shared work: the list the workers take from, and the results.
struct FetchRun {
  std::vector<RegionWork> work;
  // Each work index is claimed by exactly one fetch_add; `work` is not changed once the workers
  // start.
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<OfferResult> results;
  // Counted down under mu as each worker leaves; the collector stops once it is zero and no
  // results remain.
  int workersLeft = kFetchWorkers;
};

// The first source whose cloud matches, or null.
const OfferSource* FindSource(const MarketCore& core, std::string_view cloud) {
  for (const auto& s : core.sources) {
    if (s.cloud == cloud) {
      return &s;
    }
  }
  return nullptr;
}

OfferResult RegionCall(const std::shared_ptr<MarketCore>& core, const RegionWork& item,
                       bool fresh) {
  OfferResult out{item.cloud, item.regionID, {}, std::nullopt};
  const OfferSource* source = FindSource(*core, item.cloud.str());
  // A missing source or listOffers fails the region at once, with no sub-task started.
  if (source == nullptr || !source->listOffers) {
    activitylog::Debugf("Market: provider unavailable cloud={} region={}", item.cloud.str(),
                        item.regionID);
    out.err = common::Error("offer provider unavailable");
    return out;
  }
  const auto start = Clock::now();
  auto slot = std::make_shared<Slot>();
  // The sub-task keeps the shared fetch state alive, never the view; nobody
  // waits for it, so a call past its limit ends when its tool call ends.
  common::RunDetached(
      [core, slot, source, region = item.regionID, cloud = item.cloud.str(), fresh] {
        OffersResult r = std::unexpected(common::Error("offer call failed"));
        try {
          std::unique_lock<std::mutex> lock;
          // With a lock for this cloud, the call holds it for its whole length, so one provider
          // serves one region call at a time. A cloud with no lock is called unlocked.
          if (auto it = core->providerLocks.find(cloud); it != core->providerLocks.end()) {
            lock = std::unique_lock(*it->second);
          }
          r = source->listOffers(region, fresh);
        } catch (const std::exception& e) {
          r = std::unexpected(common::Error(fmt::format("offer call failed: {}", e.what())));
        }
        // Publishing under slot->mu makes the waiter's predicate see the result, even one that
        // arrives before the wait starts.
        std::lock_guard lock(slot->mu);
        slot->result = std::move(r);
        slot->cv.notify_all();
      });

  std::unique_lock lock(slot->mu);
  // Waits until start + regionLimit; the predicate guards against spurious wakeups.
  if (!slot->cv.wait_until(lock, start + core->regionLimit,
                           [&] { return slot->result.has_value(); })) {
    activitylog::Debugf("Market: offers timeout cloud={} region={} dur={}", item.cloud.str(),
                        item.regionID, ShortDuration(Clock::now() - start));
    // The sub-task keeps running after a timeout; its late result lands in a slot nobody reads.
    out.err = common::Error("timeout");
    return out;
  }
  // The result is moved out before the slot's lock is released.
  OffersResult r = std::move(*slot->result);
  lock.unlock();
  activitylog::Debugf("Market: offers fetched cloud={} region={} offers={} err={} dur={}",
                      item.cloud.str(), item.regionID, r ? r->size() : 0,
                      r ? std::string("<nil>") : r.error().Message(),
                      ShortDuration(Clock::now() - start));
  if (r) {
    out.offers = std::move(*r);
  } else {
    out.err = r.error();
  }
  return out;
}

void Worker(const std::shared_ptr<MarketCore>& core, const std::shared_ptr<FetchRun>& run,
            bool fresh) {
  // Stops taking new work once the core is stopped; a call already running finishes first.
  while (!core->stopped.load()) {
    size_t i = run->next.fetch_add(1);
    if (i >= run->work.size()) {
      break;
    }
    OfferResult r = RegionCall(core, run->work[i], fresh);
    std::lock_guard lock(run->mu);
    run->results.push_back(std::move(r));
    run->cv.notify_all();
  }
  // Signalled even when no result was pushed, so the collector can notice the last worker leaving.
  std::lock_guard lock(run->mu);
  --run->workersLeft;
  run->cv.notify_all();
}

}  // namespace

// Sources come in the order azure, gcp, hetzner, aws, vultr. Azure and GCP always count as usable;
// the others ask IsAvailable each time they are checked.
std::vector<OfferSource> ProviderSources(const Providers& p) {
  std::vector<OfferSource> out;
  if (p.azure != nullptr) {
    out.push_back(Source("Azure", "azure", p.azure, [] { return true; }));
  }
  if (p.gcp != nullptr) {
    out.push_back(Source("GCP", "gcp", p.gcp, [] { return true; }));
  }
  if (p.hetzner != nullptr) {
    out.push_back(
        Source("Hetzner", "hetzner", p.hetzner, [h = p.hetzner] { return h->IsAvailable(); }));
  }
  if (p.aws != nullptr) {
    out.push_back(Source("AWS", "aws", p.aws, [a = p.aws] { return a->IsAvailable(); }));
  }
  if (p.vultr != nullptr) {
    out.push_back(Source("Vultr", "vultr", p.vultr, [v = p.vultr] { return v->IsAvailable(); }));
  }
  return out;
}

bool MarketCore::PostAndWait(std::function<void(MarketView&)> fn) {
  std::future<void> done;
  {
    // Holding postMu_ across the check and the Post means Detach cannot clear app_ between them.
    std::lock_guard lock(postMu_);
    if (app_ == nullptr) {
      return false;
    }
    auto promise = std::make_shared<std::promise<void>>();
    done = promise->get_future();
    // Dropped unrun (loop ended) the promise breaks, which also ends the wait.
    app_->Post(
        [promise, fn = std::move(fn), weak = view] {
          // If the view is gone, fn is skipped but the promise is still set, so the waiter wakes.
          if (auto v = weak.lock()) {
            fn(*v);
          }
          promise->set_value();
        },
        true);
  }
  done.wait();
  try {
    // get throws future_error when the promise was broken; that counts as not delivered.
    done.get();
  } catch (const std::future_error&) {
    return false;
  }
  // True only if the view still exists after fn ran.
  return !view.expired();
}

void MarketCore::Detach() {
  std::lock_guard lock(postMu_);
  // Later PostAndWait calls return false without posting.
  app_ = nullptr;
}

std::vector<models::Offer> DecodeOfferRows(const std::map<std::string, std::string>& rows,
                                           unsigned threads) {
  // Lists are taken in the map's key order.
  std::vector<const std::string*> values;
  values.reserve(rows.size());
  for (const auto& [key, value] : rows) {
    values.push_back(&value);
  }
  // Every list is counted first, so that each decodes straight into its own
  // part of one array: no list of its own, no moving them together.
  std::vector<size_t> start(values.size() + 1, 0);
  // start[i+1] gets list i's count; a list that cannot be counted stays 0 and adds nothing.
  common::ParallelFor(values.size(), threads, [&](size_t i) {
    if (auto count = models::CountOffers(*values[i])) {
      start[i + 1] = *count;
    }
  });
  // Counts 3, 0, 2 become offsets [0,3,3,5]: list i fills out[start[i], start[i+1]).
  std::partial_sum(start.begin(), start.end(), start.begin());
  OfferList out;
  out.reserve(start.back());
  platform::AdviseLargeArray(out.data(), out.capacity() * sizeof(models::Offer));
  out.resize(start.back());
  std::vector<char> failed(values.size(), 0);
  // Each task writes only its own span of out, so the tasks share no element.
  common::ParallelFor(values.size(), threads, [&](size_t i) {
    std::span<models::Offer> part(out.data() + start[i], start[i + 1] - start[i]);
    // Empty parts are not decoded and cannot be marked failed.
    if (!part.empty() && !models::DecodeOffersInto(*values[i], part)) {
      failed[i] = 1;
    }
  });
  // A list that failed halfway is left out whole.
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
    // With list 1 of counts 3, 4, 2 failed, kept holds out[0,3) then out[7,9): 5 offers.
    OfferList kept;
    for (size_t i = 0; i < values.size(); ++i) {
      if (!failed[i]) {
        std::move(out.begin() + static_cast<std::ptrdiff_t>(start[i]),
                  out.begin() + static_cast<std::ptrdiff_t>(start[i + 1]),
                  std::back_inserter(kept));
      }
    }
    return kept;
  }
  return out;
}

FetchToken BeginFetch(const std::shared_ptr<MarketCore>& core) {
  // Raised here; the token carries the lambda that lowers it again.
  core->fetching.fetch_add(1);
  return FetchToken(nullptr, [core](void*) { core->fetching.fetch_sub(1); });
}

void LoadOffers(const std::shared_ptr<MarketCore>& core, FetchToken running) {
  activitylog::Logf("Market: Loading offers from cache and APIs");
  // The cache load runs on the calling thread before the fetch starts.
  LoadOffersFromCache(core);
  // `running` goes with the fetch: the view counts as fetching until it ends.
  common::RunDetached([core, running = std::move(running)] {
    try {
      FetchFreshOffers(core);
    } catch (const std::exception& e) {
      activitylog::Logf("Market: fetch failed: {}", e.what());
    }
  });
}

void LoadOffersFromCache(const std::shared_ptr<MarketCore>& core) {
  // With no database there is nothing cached to show.
  if (core->db == nullptr) {
    return;
  }
  auto caches = core->db->GetAllOfferCaches();
  if (!caches || caches->entries.empty()) {
    // The logged reason is the read error, else the partial-read error, else "<nil>".
    LogTUI("MARKET no cached offers found: {}",
           caches ? (caches->err ? caches->err->Message() : std::string("<nil>"))
                  : caches.error().Message());
    activitylog::Logf("Market: No cached offers found");
    return;
  }
  if (caches->err) {
    // Rows read before the failure are still shown.
    LogTUI("MARKET cached offers partly read: {}", caches->err->Message());
  }
  OfferList offers =
      DecodeOfferRows(caches->entries, std::max(1u, std::thread::hardware_concurrency()));
  if (offers.empty()) {
    return;
  }
  const std::string asOf = FormatCacheTime(caches->oldest);
  LogTUI("MARKET loaded {} cached offers from DB (as of {})", offers.size(), asOf);
  activitylog::Logf("Market: Loaded {} cached offers from DB (as of {})", offers.size(), asOf);
  const auto oldest = caches->oldest;
  // The raw rows are dropped before blocking on the UI.
  caches->entries.clear();
  // Blocks until the loop thread has run setOffers.
  core->PostAndWait([offers = std::move(offers), oldest](MarketView& v) mutable {
    v.setOffers(std::move(offers), oldest);
  });
}

void FetchFreshOffers(const std::shared_ptr<MarketCore>& core) {
  const FetchToken running = BeginFetch(core);
  activitylog::Logf("Market: Fetching fresh offers from cloud APIs");
  // Only the exact value "1" turns this on.
  const bool onlyGCP = platform::GetEnvOr("SKERRYMOOR_MARKET_ONLY_GCP") == "1";
  const long long last = core->lastOfferRefreshNs.load();
  // Fresh when no refresh is recorded or the last one is at least kFreshInterval old; it selects
  // ListOffersFresh for every region.
  const bool fresh =
      last == 0 || NowNs() - last >= std::chrono::nanoseconds(kFreshInterval).count();

  // Region lists, one task per source, taken in arrival order.
  std::vector<const OfferSource*> sources;
  for (const auto& s : core->sources) {
    // Only the azure source is skipped here; other clouds' regions are filtered out below.
    if (onlyGCP && s.cloud == "azure") {
      continue;
    }
    // A source with no usable check counts as usable.
    if (s.getRegions && (!s.usable || s.usable())) {
      sources.push_back(&s);
    }
  }
  std::vector<std::vector<models::Region>> perProvider;
  if (!sources.empty()) {
    // These live on this stack; the listers are joined below before they go out of scope.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<const OfferSource*, common::Result<std::vector<models::Region>>>> arrived;
    std::vector<std::thread> listers;
    listers.reserve(sources.size());
    for (const OfferSource* s : sources) {
      listers.emplace_back([s, &mu, &cv, &arrived] {
        common::Result<std::vector<models::Region>> r =
            std::unexpected(common::Error("region list failed"));
        try {
          r = s->getRegions();
        } catch (const std::exception& e) {
          r = std::unexpected(common::Error(fmt::format("region list failed: {}", e.what())));
        }
        std::lock_guard lock(mu);
        arrived.emplace_back(s, std::move(r));
        cv.notify_all();
      });
    }
    // Each lister posts exactly one entry, so taking sources.size() entries takes all of them, in
    // arrival order.
    for (size_t taken = 0; taken < sources.size(); ++taken) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return !arrived.empty(); });
      auto [s, r] = std::move(arrived.front());
      arrived.pop_front();
      lock.unlock();
      // A provider whose region list failed gets no perProvider entry and no work.
      if (!r) {
        LogTUI("MARKET {} regions error: {}", s->name, r.error().Message());
        continue;
      }
      std::vector<models::Region> kept;
      for (auto& region : *r) {
        if ((!onlyGCP || region.Cloud == "gcp") &&
            !geo::IsMetaLocation(region.Cloud.str(), region.ID)) {
          kept.push_back(std::move(region));
        }
      }
      perProvider.push_back(std::move(kept));
    }
    // Every lister has posted by now, so the joins wait only for the threads to exit.
    for (auto& t : listers) {
      t.join();
    }
  }

  // Read once before any work, this decides whether partial results replace the table as they
  // arrive.
  const bool wasEmpty = !core->hasOffers.load();
  if (wasEmpty && !core->prefetchOnly) {
    activitylog::Debugf("Market: Live loading (no cached offers)");
    core->PostAndWait([](MarketView& v) { v.renderTable(false); });
  }

  auto run = std::make_shared<FetchRun>();
  run->work = BuildWorkList(perProvider);
  // The denominator of the progress line and of the all-failed test.
  const size_t total = run->work.size();
  std::vector<std::thread> workers;
  workers.reserve(kFetchWorkers);
  for (int i = 0; i < kFetchWorkers; ++i) {
    workers.emplace_back([core, run, fresh] { Worker(core, run, fresh); });
  }

  // Only these five clouds are counted; offers from any other cloud are still collected.
  std::map<std::string, long long, std::less<>> perCloud{
      {"azure", 0}, {"gcp", 0}, {"hetzner", 0}, {"aws", 0}, {"vultr", 0}};
  OfferList collected;
  size_t done = 0;
  size_t errors = 0;
  std::vector<RegionFailure> failures;
  const Theme theme = GetTheme();
  for (;;) {
    std::unique_lock lock(run->mu);
    // Remaining results are drained even after workersLeft hits zero; the loop ends only when both
    // are true.
    run->cv.wait(lock, [&] { return !run->results.empty() || run->workersLeft == 0; });
    if (run->results.empty()) {
      break;
    }
    OfferResult r = std::move(run->results.front());
    run->results.pop_front();
    lock.unlock();
    ++done;
    if (r.err) {
      LogTUI("MARKET offers error cloud={} region={}: {}", r.cloud.str(), r.regionID,
             r.err->Message());
      ++errors;
      failures.push_back({r.cloud, r.regionID, r.err->Message()});
    } else {
      if (auto it = perCloud.find(r.cloud.str()); it != perCloud.end()) {
        it->second += static_cast<long long>(r.offers.size());
      }
      std::move(r.offers.begin(), r.offers.end(), std::back_inserter(collected));
    }
    // Only on a first load: each result posts the whole list so far, e.g. "12/40 regions, 3100
    // offers so far".
    if (wasEmpty && !collected.empty() && !core->prefetchOnly) {
      std::string progress = fmt::format(
          " [{}]Loading offers... {}/{} regions, {} offers so far[-]{}", colorToTag(theme.Info),
          done, total, collected.size(), FailedRegionsNote(errors, theme));
      // A copy, because collected keeps growing.
      core->PostAndWait([copy = collected, progress = std::move(progress)](MarketView& v) mutable {
        v.setOffers(std::move(copy), std::chrono::system_clock::now());
        v.setCurrencyText(std::move(progress));
      });
    }
  }
  // The loop ended with workersLeft at zero, so these joins do not wait on work.
  for (auto& t : workers) {
    t.join();
  }

  LogTUI(
      "MARKET fresh offers fetched: azure={} gcp={} hetzner={} aws={} vultr={} errors={} "
      "regions={}",
      perCloud["azure"], perCloud["gcp"], perCloud["hetzner"], perCloud["aws"], perCloud["vultr"],
      errors, total);
  activitylog::Logf(
      "Market: Fetched {} offers (azure={} gcp={} hetzner={} aws={} vultr={} errors={})",
      collected.size(), perCloud["azure"], perCloud["gcp"], perCloud["hetzner"], perCloud["aws"],
      perCloud["vultr"], errors);
  // One entry names every region left out, rather than a line for each.
  if (std::string entry = FailedRegionsEntry(std::move(failures), total); !entry.empty()) {
    activitylog::Log(entry);
  }
  if (fresh) {
    // A non-fresh run leaves the stamp alone, so the next fetch is still fresh.
    core->lastOfferRefreshNs.store(NowNs());
  }
  if (core->prefetchOnly) {
    // A prefetch only warms the caches and sends nothing to the view.
    return;
  }
  // Every region failing is no news about the offers: the data on screen stays.
  const bool allFailed = total > 0 && errors == total;
  core->PostAndWait(
      [wasEmpty, allFailed, errors, collected = std::move(collected)](MarketView& v) mutable {
        if (allFailed) {
          // The view's offers are kept; only a view with none gets an empty list and the current
          // time.
          if (!v.Core()->hasOffers.load()) {
            v.setOffers({}, std::chrono::system_clock::now());
          }
          v.setRefreshFailed(true);
        } else if (wasEmpty || collected.empty()) {
          v.setOffers(std::move(collected), std::chrono::system_clock::now());
        } else {
          v.setPendingOffers(std::move(collected));
        }
        // The count is stored before the bar is rebuilt.
        v.setFailedRegions(errors);
        v.updateCurrencyBar();
      });
}

// Runs the whole fetch on the calling thread and returns when it ends.
void MarketView::fetchFreshOffers() { FetchFreshOffers(core_); }

}  // namespace skerrymoor::ui
