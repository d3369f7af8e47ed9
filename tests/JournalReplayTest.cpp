// A journal the window wrote, sent again by `tarvek replay --check`: the same board answers
// the same, a changed chip is named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Cli.h"
#include "MainWindow.h"

namespace {

namespace hooks = tarvek::testing;
using testutil::Click;
using testutil::Type;

class WindowJournal : public testutil::MainWindow {
protected:
    void SetUp() override {
        journal = (std::filesystem::temp_directory_path() /
                   ("quillet-journal-" + std::to_string(getpid())))
                      .string();
        std::filesystem::remove(journal);
        setenv("TARVEK_JOURNAL", journal.c_str(), 1);
        MainWindow::SetUp();
    }
    void TearDown() override {
        MainWindow::TearDown();
        unsetenv("TARVEK_JOURNAL");
        std::filesystem::remove(journal);
    }
    // `tarvek replay --check JOURNAL` on a fresh simulated board; its output and status.
    int replay(std::string *out) {
        char *text = nullptr;
        size_t size = 0;
        FILE *output = open_memstream(&text, &size);
        FILE *errors = std::tmpfile();
        const tarvek::cli::Io io{stdin, output, errors, false, false, false};
        const int status = tarvek::cli::Run({"replay", "--check", journal}, io);
        std::fclose(output);
        std::fclose(errors);
        out->assign(text, size);
        std::free(text);
        return status;
    }
    std::string journal;
};

TEST_F(WindowJournal, ReplaysTheSameBoardAndNamesAChangedChip) {
    Type(Form1->Edit1, "100");
    Type(Form1->Edit2, "42");
    Click(Form1->Button2); // EEPROM write, with its polling
    Click(Form1->Button1); // EEPROM read
    Click(Form1->RadioButton2);
    Click(Form1->Button3); // scan
    Type(Form1->Edit3, "51");
    Form1->Memo2->setPlainText("00 62");
    Click(Form1->Button4);
    Type(Form1->Edit4, "4");
    Click(Form1->Button5);
    unsetenv("TARVEK_JOURNAL");

    hooks::Reset(); // the same board, erased again: the replay writes what the session wrote
    std::string out;
    EXPECT_EQ(replay(&out), 0) << out;
    EXPECT_NE(out.find("all answered as the journal recorded"), std::string::npos) << out;
    EXPECT_EQ(hooks::Eeprom()[100], 42);
    EXPECT_EQ(hooks::SpeedCode(), 1);

    hooks::Reset();
    hooks::PresetEeprom(0x63, {0x17}); // a chip that holds other bytes where Read Bytes looked
    EXPECT_EQ(replay(&out), 1);
    EXPECT_NE(out.find(" r4@0x51: the journal has 0xff 0xff 0x2a 0xff, the board answered 0xff 0x17 0x2a 0xff"),
              std::string::npos)
        << out;
}

} // namespace
