/*
 * Checks where the database connection settings are stored and read, and drives the settings
 * dialog through loading, restore-default, cancel and OK. Each test points the registry store and
 * the data home at a fresh temporary directory through environment variables, so keys written by
 * one test do not reach another. Keys are written with the vcl registry wrapper and read back
 * through ReadConnectionSettings. Message boxes are captured by a TMessageBoxScript, so the tests
 * can check what was asked with no user present. The last test exercises that script's answer
 * queue on its own.
 */
#include "QtTestApp.h"
#include "ScopedEnv.h"
#include "dialogs/dbsettings.h"
#include "dialogs/msgbox.h"
#include "text/translation.h"
#include "vcl/IniFiles.h"
#include "vcl/Registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// Converts a Qt string to the UTF-16 string that the vcl registry and ini classes take.
std::u16string U16(const QString& s) {
    return s.toStdU16String();
}

class DbSettingsTest : public ::testing::Test {
protected:
    // The registry and data locations are set before any code under test resolves them. The
    // translator file is moved into the temporary directory, so the captions a shown dialog writes
    // land there and can be read back.
    void SetUp() override {
        EnsureQApplication();
        ASSERT_TRUE(dir_.isValid());
        registry_ = dir_.filePath("registry");
        // The failed-save test shows that this directory is where the HKEY_CURRENT_USER.ini file
        // is written.
        registryEnv_.Set(registry_.toStdString());
        // DefaultDatabasePath is built from this variable, so the first test expects it under
        // data/Tavlin.
        dataEnv_.Set(dir_.filePath("data").toStdString());
        Translator().SetFileName(dir_.filePath("langs.dat"));
    }
    // Clears the translator's file name so that later code does not keep writing into this
    // fixture's temporary directory.
    void TearDown() override { Translator().SetFileName(QString()); }
    // Opens the key with creation allowed and writes each pair as a string. Values already in the
    // key that are not listed stay, which the first test relies on when it layers Server and
    // Language over UserName and Path.
    void WriteKey(const QString& path, std::initializer_list<std::pair<const char16_t*, const char16_t*>> values) {
        vcl::TRegistry reg(vcl::HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(U16(path), true));
        for (auto& [name, value] : values)
            reg.WriteString(name, value);
    }
    // Lets a test prove that reading the settings did not create the Settings key as a side
    // effect.
    bool SettingsKeyExists() const { return vcl::TRegistry(vcl::HKEY_CURRENT_USER).KeyExists(U16(SettingsKeyPath())); }

    QTemporaryDir dir_;
    QString registry_;
    // Each object is bound to one variable name and is changed through Set, both in SetUp and
    // again in the failed-save test.
    tavtest::ScopedEnv registryEnv_{"TAVLIN_REGISTRY_DIR"}, dataEnv_{"XDG_DATA_HOME"};
};

} // namespace

// DatabaseName joins server and path with a colon. With an empty Server the result is the bare
// path, and with Server set to dbhost it becomes dbhost:/srv/tavlin.fdb.
TEST_F(DbSettingsTest, KeyPathsAndConnectionSettings) {
    EXPECT_EQ(SettingsKeyPath(), "SOFTWARE\\MorvekTavlin\\Settings");
    EXPECT_EQ(DefaultKeyPath(), "SOFTWARE\\MorvekTavlin\\Default");
    EXPECT_EQ(DefaultDatabasePath(), dir_.filePath("data") + "/Tavlin/Tavlin.fdb");

    // No key: everything empty, so the first connection attempt fails and the user is asked.
    TConnectionSettings none = ReadConnectionSettings();
    EXPECT_FALSE(none.keyFound);
    EXPECT_TRUE(none.DatabaseName().isEmpty());
    EXPECT_FALSE(none.hasLanguage);
    EXPECT_FALSE(SettingsKeyExists()); // reading never creates the key

    // An empty Server counts as no server, so DatabaseName below is the path alone. Password is
    // absent and reads back as empty.
    WriteKey(SettingsKeyPath(), {{u"UserName", u"SYSDBA"}, {u"Path", u"/srv/tavlin.fdb"}, {u"Server", u""}});
    TConnectionSettings local = ReadConnectionSettings();
    EXPECT_TRUE(local.keyFound);
    EXPECT_EQ(local.userName, "SYSDBA");
    EXPECT_EQ(local.password, "");
    EXPECT_EQ(local.DatabaseName(), "/srv/tavlin.fdb");
    EXPECT_FALSE(local.hasLanguage);

    // This second write adds to the same key, so UserName and Path from the line above still hold.
    WriteKey(SettingsKeyPath(), {{u"Server", u"dbhost"}, {u"Language", u"Deutsch"}});
    TConnectionSettings remote = ReadConnectionSettings();
    EXPECT_EQ(remote.DatabaseName(), "dbhost:/srv/tavlin.fdb");
    EXPECT_TRUE(remote.hasLanguage);
    EXPECT_EQ(remote.language, "Deutsch");
    // A separate translator finds the same Language value through LoadLanguageName.
    TTranslator t;
    EXPECT_TRUE(t.LoadLanguageName());
    EXPECT_EQ(t.LanguageName(), "Deutsch");
}

// With no key at all, the dialog shows its proposals: the default database path, user SYSDBA, a
// fixed password in a masked edit, and no server.
TEST_F(DbSettingsTest, DialogLoadsRestoresAndCancelWritesNothing) {
    TMessageBoxScript script;
    {
        TfmDbSettings dlg;
        EXPECT_EQ(dlg.objectName(), "fmDbSettings");
        EXPECT_EQ(dlg.edPath()->text(), DefaultDatabasePath());
        EXPECT_EQ(dlg.edUserName()->text(), "SYSDBA");
        EXPECT_EQ(dlg.edPassword()->text(), "quandorel");
        EXPECT_EQ(dlg.edPassword()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(dlg.edServer()->text(), "");
        // No Default key: the edits stay as they are.
        dlg.edServer()->setText("typed");
        // Restore default copies from the Default key only.
        dlg.btRestoreDefault()->click();
        EXPECT_EQ(dlg.edServer()->text(), "typed");
    }

    // Default holds the values that Restore default copies in. Settings holds only a password, so
    // the opened dialog mixes that stored value with its own proposals.
    WriteKey(DefaultKeyPath(), {{u"UserName", u"admin"}, {u"Path", u"/var/lib/tavlin.fdb"}, {u"Server", u"central"}});
    WriteKey(SettingsKeyPath(), {{u"Password", u"  spaced pw "}});
    {
        TfmDbSettings dlg;
        EXPECT_EQ(dlg.edPassword()->text(), "  spaced pw "); // existing values replace the proposals
        EXPECT_EQ(dlg.edUserName()->text(), "SYSDBA");       // absent values keep them
        // Showing the dialog is what writes its captions to the translation file that is read at
        // the end of this test.
        dlg.show();
        dlg.btRestoreDefault()->click();
        EXPECT_EQ(dlg.edUserName()->text(), "admin");
        EXPECT_EQ(dlg.edPath()->text(), "/var/lib/tavlin.fdb");
        EXPECT_EQ(dlg.edServer()->text(), "central");
        EXPECT_EQ(dlg.edPassword()->text(), "  spaced pw "); // not in the Default key
        // Cancel must leave the Settings key as it was, so the read below finds no UserName or
        // Path even though the edits held values.
        dlg.btCancel()->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    TConnectionSettings s = ReadConnectionSettings();
    EXPECT_EQ(s.userName, "");
    EXPECT_EQ(s.path, "");
    // Cancelling without a save asked no question.
    EXPECT_TRUE(script.Asked().empty());

    // Shown, the dialog is translated under its own name.
    vcl::TIniFile langs(U16(dir_.filePath("langs.dat")));
    // Captions are stored under the English section, keyed by the dialog name, an underscore, and
    // then Caption or the control name.
    EXPECT_EQ(langs.ReadString(u"English", u"fmDbSettings_Caption", u""), u"Configure Database Settings");
    EXPECT_EQ(langs.ReadString(u"English", u"fmDbSettings_btRestoreDefault", u""), u"Restore default");
    EXPECT_EQ(langs.ReadString(u"English", u"fmDbSettings_laTitle", u""), u"Enter the correct database settings.");
}

// OK writes all four edits to the Settings key and closes the dialog. A write that fails keeps the
// dialog open and reports the reason.
TEST_F(DbSettingsTest, OkSavesAndAFailedSaveKeepsTheDialogOpen) {
    TMessageBoxScript script;
    {
        TfmDbSettings dlg;
        dlg.show();
        dlg.edServer()->setText("dbhost");
        dlg.edPath()->setText("/srv/x.fdb");
        dlg.edUserName()->setText("ops");
        dlg.edPassword()->setText("pw");
        dlg.btOK()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
    }
    TConnectionSettings s = ReadConnectionSettings();
    EXPECT_EQ(s.DatabaseName(), "dbhost:/srv/x.fdb");
    EXPECT_EQ(s.userName, "ops");
    EXPECT_EQ(s.password, "pw");
    EXPECT_TRUE(script.Asked().empty());

    // The store's folder cannot be made: the reason is shown and the dialog stays open.
    QFile blocker(dir_.filePath("blocked"));
    // A plain file named blocked stands where a directory would be needed, so nothing can be
    // created beneath it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The store is redirected before this dialog is made, so its OK tries to write under the
    // blocking file.
    registryEnv_.Set(dir_.filePath("blocked/registry").toStdString());
    TfmDbSettings dlg;
    dlg.show();
    dlg.btOK()->click();
    EXPECT_TRUE(dlg.isVisible());
    // Exactly one box appears: an error titled Error whose text names the ini file that could not
    // be written. On failure, the streamed text shows the actual message.
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].type, TMsgDlgType::Error);
    EXPECT_EQ(script.Asked()[0].title, "Error");
    EXPECT_TRUE(script.Asked()[0].text.contains("HKEY_CURRENT_USER.ini")) << script.Asked()[0].text.toStdString();
    // Cancel still closes the dialog after the failed save.
    dlg.btCancel()->click();
    EXPECT_FALSE(dlg.isVisible());
}

// The script answers yes/no questions from a queue in order, records every box including OK-only
// ones, and counts questions asked after the queue ran empty.
TEST(MessageBoxScript, AnswersInOrderAndRecords) {
    TMessageBoxScript script;
    script.Answer(TMsgResult::Yes).Answer(TMsgResult::No);
    EXPECT_TRUE(ConfirmYesNo(nullptr, "Delete?"));
    WarningOK(nullptr, "Missing"); // acknowledged without taking the next answer
    EXPECT_FALSE(WarningYesNo(nullptr, "Discard?"));
    EXPECT_FALSE(ConfirmYesNo(nullptr, "Unplanned?")); // empty queue: No
    InformationOK(nullptr, "Restart");
    ASSERT_EQ(script.Asked().size(), 5u);
    EXPECT_EQ(script.Asked()[0].type, TMsgDlgType::Confirmation);
    EXPECT_EQ(script.Asked()[0].title, "Confirm");
    // OK-only boxes are recorded with the answer OK.
    EXPECT_EQ(script.Asked()[1].answer, TMsgResult::OK);
    EXPECT_EQ(script.Asked()[2].title, "Warning");
    EXPECT_EQ(script.Asked()[3].answer, TMsgResult::No);
    EXPECT_EQ(script.Asked()[4].title, "Information");
    EXPECT_EQ(script.Asked()[4].buttons, TMsgButtons::OK);
    // Unexpected is the one question asked with an empty queue. Pending counts queued answers not
    // yet used; both Yes and No were consumed here.
    EXPECT_EQ(script.Unexpected(), 1);
    EXPECT_EQ(script.Pending(), 0);
}
