// A config.json text, and every setting the programs read from the record.
#include "cloud_strategy.h"
#include "config.h"
#include "fuzz_support.h"
#include "http_client.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json cfg = config_from_text(fuzz::text_of(data, size));
  FUZZ_CHECK(cfg.is_object());
  const MaxStake m = max_stake_from(cfg);
  FUZZ_CHECK(m.brl.has_value() == m.problem.empty());
  if (m.brl) FUZZ_CHECK(*m.brl > 0.0);
  FUZZ_CHECK(detail::is_valid_utf8(m.problem));
  dry_run_from(cfg);
  brave_path_from(cfg);
  brave_user_data_dir_from(cfg);
  configured_cloud(cfg);
  return 0;
}
