// First-run setup dialog: asks for the cloud key and URL, proves them against the cloud,
// learns the client's name and stores the configuration record.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "plain_text.h"
#include "ui_poster.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane::gui {

class SetupDialog : public QWidget {
  Q_OBJECT

 public:
  // A top-level window of its own, or a child window of `parent`. Deleted when closed. `keep`: the
  // record in use before (a key change): its URL, rehearsal choice and loss limit fill the
  // entries, and a save keeps every key of it that the dialog does not set. A record that has
  // neither a key nor a loss limit is a first setup: the loss limit entry offers
  // SUGGESTED_LOSS_LIMIT_BRL.
  explicit SetupDialog(QWidget* parent = nullptr, Json keep = Json::object());
  ~SetupDialog() override;

  // The save action ("Salvar e ensaiar (sem apostas)" or "Salvar e apostar de verdade", or Return anywhere in
  // the dialog). The two cloud requests run on a background thread; until their answer has been applied the
  // dialog takes no input, so a second save cannot start meanwhile.
  void on_save();

  // The stored record, once a save has succeeded.
  const std::optional<Json>& result() const { return result_; }
  bool saving() const { return saving_; }
  // Called with the record when a save has succeeded, just before the dialog closes.
  void set_on_saved(std::function<void(const Json&)> fn) { on_saved_ = std::move(fn); }

  QLineEdit* key_entry() const { return key_entry_; }
  QLineEdit* url_entry() const { return url_entry_; }
  QCheckBox* dry_run_box() const { return dry_run_box_; }
  // The daily loss limit in reais ("50,00"); blank: none.
  QLineEdit* loss_entry() const { return loss_entry_; }
  QLabel* error_label() const { return error_label_; }
  // A line shown above the entries (a damaged config.json kept aside), in amber.
  void show_notice(const std::string& text);
  QLabel* notice_label() const { return notice_label_; }
  QPushButton* save_button() const { return save_button_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Reply;
  void apply_reply(Json record, const Reply& reply);
  void set_busy(bool busy);
  void set_error(const std::string& text);

  QLineEdit* key_entry_;
  QLineEdit* url_entry_;
  QCheckBox* dry_run_box_;
  QLineEdit* loss_entry_;
  Json keep_;
  QLabel* error_label_;
  QLabel* notice_label_;
  QPushButton* save_button_;
  bool saving_ = false;
  std::optional<Json> result_;
  std::function<void(const Json&)> on_saved_;
  UiPosterPtr poster_;
};

// What the two entries give: the record's "api_key" and "cloud_url", or the error text when
// the key is too short. Blanks around both are dropped; an empty URL means
// DEFAULT_CLOUD_URL; a trailing slash stays.
struct SetupEntries {
  std::string error;
  Json record;
};
SetupEntries read_setup_entries(const QString& key_text, const QString& url_text);

// The daily loss limit the first setup offers; the user may change it or clear it.
inline constexpr double SUGGESTED_LOSS_LIMIT_BRL = 50.0;

// Shows the setup dialog (as a child window of `parent` when given) and returns once it is
// gone: the stored record after a successful save, nothing when the user closed it. Events
// keep flowing meanwhile and nothing grabs the input, so other windows stay live. `keep`: as
// for SetupDialog.
std::optional<Json> first_run_dialog(QWidget* parent = nullptr, const Json& keep = Json::object());

// The identity of a /api/v1/me reply as the record keeps it: "name" ("?" when absent) and
// "id" (null when absent).
Json client_name_of(const Json& me);
Json client_id_of(const Json& me);

}  // namespace quorvane::gui
