// Renting a box: the rent dialog ("R", page "rent") and the market's rent
// prompt for one offer (page "rent-prompt"). Both check the name and the
// script before any provider is called, ask for the passwords a choice needs
// (the VNC password of the desktop preset, an Azure Windows image's
// administrator password), run the image preflight, add the placeholder box
// and create the box in the background. Late answers are dropped by request
// numbers and the closed flag; Esc cancels exactly as Cancel does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "models/models.h"
#include "scripts/presets.h"
#include "tui/flex.h"
#include "tui/form.h"
#include "tui/pages.h"
#include "ui/views.h"

namespace skerrymoor::ui {

inline constexpr std::string_view kRentPage = "rent";
inline constexpr std::string_view kRentPromptPage = "rent-prompt";
inline constexpr std::string_view kRentPasswordPage = "rent-password";

// What a creation needs beyond the cloud.
struct CreateRequest {
  std::string name;
  std::string resourceGroup;
  std::string region;
  std::string size;
  std::string image;
  std::string script;
  std::vector<int> ports;
  std::string adminPassword;  // Azure Windows images only; never stored
  // Azure: the subscription the dashboard lists (RentOptions::selectedSub);
  // empty, the one the adapter last listed.
  std::string subscription;
};

// The provider calls of the rent flows by cloud identifier ("aws", "azure",
// "gcp", "hetzner", "vultr"). Built from the adapters; tests give fakes.
// Called on background tasks.
struct RentBackend {
  std::function<bool(const std::string& cloud)> has;
  std::function<common::Result<std::vector<models::Region>>(const std::string& cloud)> regions;
  std::function<common::Result<std::vector<models::Offer>>(const std::string& cloud,
                                                           const std::string& region)>
      offers;
  std::function<common::Result<std::vector<std::string>>(const std::string& cloud,
                                                         const std::string& region)>
      images;
  std::function<common::Status(const std::string& cloud, const std::string& image,
                               const std::string& region)>
      validate;
  std::function<common::Status(const std::string& cloud, const CreateRequest& request)> create;
};
RentBackend BackendOf(const Providers& providers);

// Esc on a rent flow's own page (the dialog, the prompt, the password
// question) cancels it as its Cancel button does. True when it did. UI loop.
bool CancelRentFlowOnEsc(tui::Pages& pages);

// What both flows share: the closed flag, the password questions, the checks
// before any provider call, the modals.
class RentFlow : public std::enable_shared_from_this<RentFlow> {
 public:
  RentFlow(RentOptions options, RentBackend backend);
  virtual ~RentFlow() = default;

  bool isClosed() const { return closed.load() != 0; }
  tui::PrimitivePtr GetView() const { return root; }
  std::shared_ptr<tui::Form> GetForm() const { return form; }
  // Cancel as the button does. UI loop.
  virtual void Cancel() = 0;
  // Esc on the password question: as its Cancel. UI loop.
  void CancelPasswordQuestion() {
    if (passwordCancel) {
      auto cancel = passwordCancel;
      cancel();
    }
  }

 protected:
  // The checks before the preflight; calls `proceed` (now or after the
  // password questions) with the completed preset and the administrator
  // password, or shows `fail` its message. UI loop.
  struct Ready {
    std::string script;
    std::vector<int> ports;
    std::string presetName;
    std::string adminPassword;
  };
  // `setup` is the entry of `presets` the user chose; a custom script is
  // used only as it was listed.
  void prepare(const std::string& cloudID, const std::string& name, const std::string& image,
               const scripts::Preset& setup, std::function<void(Ready)> proceed,
               std::function<void(std::string)> fail);
  // Lists the presets once, for the SETUP drop-down and the later choice;
  // their names as the drop-down shows them (literally). UI loop.
  std::vector<std::string> listPresets();
  // The listed preset at `index` (the first, "None", outside the list).
  scripts::Preset presetAt(int index) const;
  void askPassword(const std::string& title, const std::string& label, int maxLength,
                   std::function<common::Status(const std::string&)> check,
                   std::function<void(std::string)> onOK, std::function<void()> onCancel);
  void showModal(const std::string& page, const std::string& text,
                 std::function<void()> onOK = nullptr);
  void registerPage(std::string_view page);
  void unregisterPage(std::string_view page);
  tui::PrimitivePtr centred(const tui::PrimitivePtr& item, int width, int height) const;
  // Puts the "creating" placeholder of a box being rented in the table and
  // shows the main page. UI loop.
  void showPlaceholder(const std::string& name, const std::string& resourceGroup,
                       const models::Cloud& cloud, models::Region region);
  // Posts `f` to the UI loop and waits; false when the loop has ended (or
  // the application is gone: background steps may outlive it).
  bool post(std::function<void()> f);

  RentOptions options;
  std::shared_ptr<tui::AppLink> link;
  RentBackend backend;
  std::shared_ptr<tui::Form> form;
  tui::PrimitivePtr root;
  std::atomic<int32_t> closed{0};
  std::function<void()> passwordCancel;  // the open password question's Cancel
  std::vector<scripts::Preset> presets;  // as the SETUP drop-down lists them
};

class RentDialog : public RentFlow {
 public:
  RentDialog(RentOptions options, RentBackend backend);
  // Builds the form and starts the region requests. UI loop.
  void Show();
  void Cancel() override;

  // Background steps; public for the tests' request-number cases.
  // Number a request on the loop, then run it on a worker: the newest choice
  // wins however the workers happen to start.
  void requestRegions(const std::string& cloud);
  void requestOptions(const std::string& cloud, const std::string& region);
  void refreshRegions(const std::string& cloud, uint64_t n);
  void refreshOptions(const std::string& cloud, const std::string& region, uint64_t n);
  void handleCreate();
  void showError(const std::string& message);

 private:
  void applyOptions(uint64_t n, const std::vector<std::string>& sizes,
                    const std::vector<std::string>& images,
                    const std::map<std::string, models::Offer>& skuToOffer,
                    const std::string& cloud);
  void startPreflight(const std::string& displayCloud, const std::string& name,
                      const std::string& region, const std::string& size, const std::string& image,
                      const Ready& ready);
  void setRentLabel(const std::string& label);
  void spawn(std::function<void()> f);
  // Puts "Loading..." into the form's drop-downs at these positions.
  void showLoading(std::initializer_list<int> items);

  std::string cloud;  // the remembered CLOUD choice; UI loop
  std::atomic<uint64_t> regionsReqID{0};
  std::atomic<uint64_t> optionsReqID{0};
  std::map<std::string, std::string> regionDisplayToID;  // UI loop
  std::vector<std::string> loadedImages;                 // the last applied image list; UI loop
  std::vector<std::string> sizeValues;   // what CHIPS lists (shown escaped); UI loop
  std::vector<std::string> imageValues;  // what OS lists (shown escaped); UI loop
};

// The dialog over the given backend (the shell uses NewRentDialog).
std::shared_ptr<RentDialog> NewRentDialogWithBackend(RentOptions options, RentBackend backend);

class MarketRentPrompt : public RentFlow {
 public:
  MarketRentPrompt(RentOptions options, RentBackend backend, models::Offer offer);
  void Show();
  void Cancel() override;
  const std::string& ChosenImage() const { return image; }

 private:
  void loadImages();
  void rent();
  // Drops the hold the open prompt keeps on itself.
  void release();
  void setRentLabel(const std::string& label);

  models::Offer offer;
  std::string name = "my-box";
  std::string image;
  int setup = 0;
};

// The prompt over the given backend (the shell uses ShowMarketRentPrompt).
std::shared_ptr<MarketRentPrompt> ShowMarketRentPromptWithBackend(RentOptions options,
                                                                  RentBackend backend,
                                                                  models::Offer offer);

}  // namespace skerrymoor::ui
