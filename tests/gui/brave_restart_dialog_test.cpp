// The window app's question before it quits a Brave that runs without remote debugging:
// asked from the run's thread, shown on the UI thread, answered by the user's button.
#include "brave_restart_dialog.h"

#include <atomic>
#include <thread>

#include "gui_test_support.h"

namespace quorvane::test {
namespace {

// Runs the consent on a thread of its own, as the run does, and waits for its answer while
// the UI thread keeps handling events.
bool ask_from_run_thread(const BraveRestartConsent& consent) {
  std::atomic<int> answer{-1};
  std::thread run([&] { answer = consent() ? 1 : 0; });
  const bool answered = wait_until([&] { return answer >= 0; }, 10);
  run.join();
  EXPECT_TRUE(answered);
  return answer == 1;
}

TEST(BraveRestartDialog, AsksOnTheUiThreadWithTheTwoButtonsAndReturnsTheChoice) {
  PromptsScope prompts;
  QWidget window;
  auto poster = gui::UiPoster::create(&window);
  const BraveRestartConsent consent = gui::brave_restart_consent(poster, &window);
  for (bool choice : {true, false}) {
    prompts->answers.push_back(choice);
    EXPECT_EQ(ask_from_run_thread(consent), choice);
  }
  ASSERT_EQ(prompts->choices.size(), 2u);
  const auto& asked = prompts->choices[0];
  EXPECT_TRUE(asked.on_ui_thread);
  EXPECT_EQ(asked.title, "Brave aberto sem depuração");
  EXPECT_EQ(
      asked.text,
      "O Brave já está aberto, mas sem a depuração remota que o operator usa para jogar.\n"
      "Abrir o Brave de novo não liga a depuração: ele precisa fechar e abrir outra vez.\n\n"
      "Reiniciar o Brave agora com a depuração ligada? Ele reabre na página da casa; seu login continua.");
  EXPECT_EQ(asked.accept, "Reiniciar o Brave");
  EXPECT_EQ(asked.reject, "Cancelar");
}

TEST(BraveRestartDialog, AWindowThatHasGoneAnswersNo) {
  PromptsScope prompts;
  QWidget window;
  auto poster = gui::UiPoster::create(&window);
  const BraveRestartConsent consent = gui::brave_restart_consent(poster, &window);
  poster->detach();
  EXPECT_FALSE(ask_from_run_thread(consent));
  EXPECT_TRUE(prompts->choices.empty());
}

}  // namespace
}  // namespace quorvane::test
