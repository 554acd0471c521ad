// The settings window: the per-bet ceiling, Brave's path, rehearsal, and the user's own limits on
// the day, edited in config.json; and "Liberar…", which lifts the limits that stopped the day.
// The limits reach the run going in this process at once; the rest waits for the next start.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "day_limits.h"
#include "plain_text.h"
#include "ui_poster.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane::gui {

// An amount as the user types it ("50", "50,00", "1.234,50", "12.5", "R$ 50"): a number of reais;
// empty when the text is blank; otherwise the text itself, which the run's checks refuse with
// their own line.
std::optional<Json> amount_entry(const QString& text);
// A whole count as typed ("3"): a number; empty when blank; otherwise the text itself.
std::optional<Json> count_entry(const QString& text);
// A record's amount as the entries show it: "50,00"; empty when absent, null or 0; the value's
// text when it is not a number.
QString amount_text(const Json& cfg, const char* key);

// What the window's entries hold.
struct SettingsFields {
  QString max_stake, brave_path, loss, profit, streak;
  bool dry_run = false;
};
SettingsFields settings_fields_of(const Json& cfg);

// The record that saving `f` writes: `cfg` with the window's six keys from the entries (a blank
// entry removes its key), every other key as it was. When the run would refuse one of the values,
// `problem` is the run's own line for it and nothing is to be saved.
struct SettingsRecord {
  Json record;
  std::string problem;
};
SettingsRecord settings_record(const Json& cfg, const SettingsFields& f);

// Where the day stands for the limits: its figures and the limits in force; `error` when the
// journal could not be read.
struct LimitsToday {
  std::string figures;
  std::vector<LimitKind> held;
  std::string error;
};
LimitsToday limits_today(const std::string& journal_file, const UserLimits& lim, bool rehearsal,
                         const std::string& today);

class SettingsWindow : public QDialog {
  Q_OBJECT

 public:
  struct Options {
    std::string journal_file;                   // default: journal_path()
    bool rehearsal = false;                     // the side whose limits "Liberar…" lifts
    std::function<std::string()> today;         // default: the system clock's day
    std::function<void(const Json&)> on_saved;  // after a save, with the record written
  };
  // A non-modal child window of `parent`, deleted when closed; its entries show config.json.
  SettingsWindow(QWidget* parent, Options opts);
  ~SettingsWindow() override;

  // Checks the entries with the run's own rules and writes config.json; false (and the line
  // that says why, in the window) when a value is refused or the file cannot be written.
  bool save();
  // Reads the day on a worker, asks whether to lift the limits in force and, on yes, lifts them
  // on a worker and shows what was lifted. A second request while one goes on changes nothing.
  void offer_unlock();
  bool unlock_busy() const { return unlock_busy_; }

  QLineEdit* max_stake_entry() const { return max_stake_; }
  QLineEdit* brave_path_entry() const { return brave_path_; }
  QCheckBox* dry_run_box() const { return dry_run_; }
  QLineEdit* loss_entry() const { return loss_; }
  QLineEdit* profit_entry() const { return profit_; }
  QLineEdit* streak_entry() const { return streak_; }
  QLabel* message_label() const { return message_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* unlock_button() const { return unlock_button_; }

 private:
  SettingsFields fields() const;
  void show_fields(const SettingsFields& f);
  void set_message(const std::string& text, bool error);
  void set_unlock_busy(bool busy);
  void confirm_unlock(const UserLimits& lim, const std::string& today, const LimitsToday& t);
  void apply_unlock(const std::vector<std::string>& lines, const std::string& error);

  Options opts_;
  QLineEdit* max_stake_;
  QLineEdit* brave_path_;
  QCheckBox* dry_run_;
  QLineEdit* loss_;
  QLineEdit* profit_;
  QLineEdit* streak_;
  QLabel* message_;
  QPushButton* save_button_;
  QPushButton* unlock_button_;
  bool unlock_busy_ = false;
  UiPosterPtr poster_;
};

}  // namespace quorvane::gui
