// The recording start and the call end on an active control's window
// thread: names and folders, the state and record frames a CTI server
// receives, conversion, the upload queue and RecordCompleteNotify.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/record_names.h"
#include "control/record_queue.h"
#include "control/text_field.h"
#include "engine/zbapi.h"
#include "platform/msgbox.h"
#include "platform/window.h"
#include "tests/control/control_fixture.h"
#include "tests/control/control_log.h"
#include "tests/cti/cti_test_support.h"
#include "tests/recording/ftp_peer.h"
#include "tests/recording/wav_files.h"
#include "tests/call_recording/control_cti_link.h"
#include "tests/call_recording/recording_frames.h"
#include "tests/control/work_folder.h"

using namespace control_test;
using ctitest::Bytes;
using rectest::be32;
using rectest::field;

namespace {

// The result follows the time zone in force at the call, so an expected name must be computed
// under the same TZ setting as the recording it is compared with.
struct tm local_of(int32_t seconds)
{
    time_t t = seconds;
    struct tm local = {};
    localtime_r(&t, &local);
    return local;
}

// The texts of the control's "tamlin" lines, in order.
std::vector<std::string> tamlin_lines()
{
    std::vector<std::string> lines;
    std::string all = all_log_bytes();
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        // A last line without a newline still counts: end becomes the text's size, and at then
        // lies one past it, which ends the loop.
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(at, end - at);
        at = end + 1;
        size_t tab = line.find("[tamlin]\t");
        if (tab == std::string::npos)
            continue;
        // The marker "[tamlin]" has 8 characters and the tab makes 9, so the text starts at tab +
        // 9. Despite its name, tab is the position of the marker's "[".
        std::string text = line.substr(tab + 9);
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

// Message boxes, also those of the upload thread.
struct Boxes {
    std::mutex mu;
    std::vector<std::string> texts;
    // Static so that it can serve as a plain callback; the Boxes object comes back through ctx.
    // Returning IDOK at once answers the box, so the thread that raised it does not wait for a
    // user.
    static int present(const platform::MessageBoxRequest &box, void *ctx)
    {
        auto *self = static_cast<Boxes *>(ctx);
        std::lock_guard<std::mutex> guard(self->mu);
        self->texts.push_back(box.text ? box.text : "");
        return IDOK;
    }
    // Polls in steps of 10 ms and gives up after ms, so 5000 means at most 500 rounds. On a
    // timeout it returns what has arrived, and the caller's comparison then fails instead of
    // hanging. The lock is released before each sleep, otherwise present() could not add a text.
    std::vector<std::string> wait_for(size_t n, int ms)
    {
        for (int i = 0; i < ms / 10; i++) {
            {
                std::lock_guard<std::mutex> guard(mu);
                if (texts.size() >= n)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> guard(mu);
        return texts;
    }
};

// Polls because the upload thread removes the file in its own time. The last check after the loop
// decides, so a file that vanishes during the final sleep still counts as gone.
bool gone_within(const std::string &path, int ms)
{
    for (int i = 0; i < ms / 10 && testwav::exists(path); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !testwav::exists(path);
}

// Each test runs in its own temporary folder as the working directory, so the relative default
// root "./record_wav" also ends up there. The tests fill the call's fields, start the recording,
// write the PCM file themselves if they need one, and then end the call.
class CallRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testwav::temp_dir("korvant-callrec");
        ASSERT_FALSE(dir_.empty());
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        control_test::use_private_state(dir_);
        platform::set_msgbox_presenter(&Boxes::present, &boxes_);
        // The engine records nothing here: the tests write the PCM file.
        ZBAPI_CFG_SetValue("zbsrv.sip.ifrec", "0");
        record_queue_init(&RecordQueue);
        // The queue and the call state are globals that outlive a single test, so both are set
        // afresh. Starting at 1 makes the change to 0 at the call end visible.
        g_CallState = 1;
        ctl_ = std::make_unique<ActiveControl>();
        ctl_->advise(&sink_);
    }
    void TearDown() override
    {
        ctl_.reset();   // deletes the CTI client and stops an upload thread
        // The presenter holds a pointer to boxes_, and an upload thread may still raise a box
        // until the control is gone, so it is taken off after the reset.
        platform::set_msgbox_presenter(nullptr, nullptr);
        ftp_.Stop();
        // Leaves the temporary folder before it is deleted; the next test would otherwise start
        // from a working directory that no longer exists.
        ASSERT_EQ(chdir(old_cwd_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // The pointer is good until TearDown resets ctl_.
    CMirelda *obj() { return ctl_->object(); }

    void set(const char *name, const char *value)
    {
        set_setting(ctl_->get(), name, value);
    }

    // The fields that the state handlers, dialling and Login fill.
    void call_fields(const char *callerid, const char *sid, const char *extra,
                     const char *workno = "8001", const char *phone = "6001")
    {
        // m_CallLock guards the call's fields. It is held for the whole fill so that another
        // thread cannot see half of one call and half of the next.
        platform::Lock guard(obj()->m_CallLock);
        korvant::copy_text_field(obj()->RecordInfo.callerid, callerid);
        obj()->RecordInfo.calltype = 1;
        korvant::copy_text_field(obj()->strSid, sid);
        korvant::copy_text_field(obj()->strExtra, extra);
        korvant::copy_text_field(obj()->WorkNo, workno);
        korvant::copy_text_field(obj()->PhoneNo, phone);
        // The default is an answered call. A test for an unanswered one sets this back to 0 after
        // call_fields.
        obj()->m_Connected = 1;
    }

    // A CTI client of the control connected to the test server, heartbeat
    // read.
    void connect_cti() { rectest::connect_cti(obj(), cti_, &notices_, "6001"); }

    // Returns a copy made under the lock. Tests take it before end_call when the finish will clear
    // the record, since the field is then empty.
    std::string recfilename()
    {
        platform::Lock guard(obj()->m_CallLock);
        return obj()->RecordInfo.recfilename;
    }
    int32_t starttime()
    {
        platform::Lock guard(obj()->m_CallLock);
        return obj()->RecordInfo.starttime;
    }

    // The engine's file: one second of speech-like PCM.
    void write_recording(const std::string &path)
    {
        // 8000 samples make one second at 8 kHz. A failed ASSERT here leaves this helper but not
        // the calling test, which goes on with the failure recorded.
        ASSERT_TRUE(testwav::write_file(path, testwav::pcm_wav(testwav::speech_like(8000))));
    }

    // Channel 0 is the one whose idle ends the call; a positive channel is ignored, as
    // IdleOnAPositiveChannelChangesNothing checks.
    void end_call() { obj()->On_RecvIdle(0, 0, ""); }

    // Copies the matching events in order of arrival. Events sent through the window's messages
    // show up here after the test has pumped them.
    std::vector<Event> events(DISPID id)
    {
        std::vector<Event> out;
        for (const Event &e : sink_.events)
            if (e.id == id)
                out.push_back(e);
        return out;
    }

    // The first argument of RecordCompleteNotify is the recording's local path, so the result
    // lists the reported files, oldest first.
    std::vector<std::string> completed()
    {
        std::vector<std::string> out;
        for (const Event &e : events(DISPID_EV_RECORDCOMPLETENOTIFY))
            out.push_back(e.args.at(0));
        return out;
    }

    std::string dir_;
    char old_cwd_[4096];
    Boxes boxes_;
    EventSink sink_;
    ctitest::TestCtiServer cti_;
    ctitest::NoticeRecorder notices_;
    FtpPeer ftp_;
    // Declared last and so destroyed first: the control goes before the sink, the boxes and the
    // servers it may still use.
    std::unique_ptr<ActiveControl> ctl_;
};

TEST_F(CallRecording, EmptyRecordDirRecordsBelowTheDefaultRootInTheDayFolder)
{
    set("IfRecord", "1");
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);

    int32_t start;
    std::string name, path, root;
    {
        // Everything is copied under one lock so that start time, name and path belong to the same
        // recording.
        platform::Lock guard(obj()->m_CallLock);
        start = obj()->RecordInfo.starttime;
        name = obj()->RecordInfo.filename;
        path = obj()->RecordInfo.recfilename;
        root = obj()->m_userdir;
        EXPECT_EQ(obj()->m_Recording, 1);
        EXPECT_EQ(obj()->m_RecordArmed, 0);
    }
    EXPECT_EQ(root, korvant::kDefaultRecordRoot);
    struct tm t = local_of(start);
    // The stored start is in seconds since the epoch; two seconds of slack allow for a slow run.
    EXPECT_LE(std::labs(static_cast<long>(time(nullptr)) - start), 2);
    char expect[64];
    // tm_year counts from 1900 and tm_mon from 0. A start on 5 March 2024 at 14:07:09 gives
    // "2024-03-05_14-07-09_2001.wav".
    snprintf(expect, sizeof expect, "%d-%02d-%02d_%02d-%02d-%02d_2001.wav", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    EXPECT_EQ(name, expect);
    std::string day = korvant::record_day(t);
    EXPECT_EQ(path, std::string("./record_wav/") + day + "/" + expect);
    // No recording file was written, so the day folder must have been made by StartCallRecording
    // itself.
    EXPECT_TRUE(testwav::exists("record_wav/" + day));
}

TEST_F(CallRecording, OnlyIfRecordOneRecords)
{
    // "1 " and "01" would pass for 1 if the setting were read as a number. They must not record,
    // so the setting has to match the text "1" exactly.
    const char *values[] = {"1 ", "true", "0", "", "01"};
    for (const char *v : values) {
        set("IfRecord", v);
        call_fields("2001", "", "");
        obj()->StartCallRecording(0);
        platform::Lock guard(obj()->m_CallLock);
        EXPECT_EQ(obj()->m_Recording, 0) << "'" << v << "'";
        // A start that is refused leaves the call armed, whereas a successful one sets the flag to
        // 0.
        EXPECT_EQ(obj()->m_RecordArmed, 1) << "'" << v << "'";
        EXPECT_EQ(obj()->RecordInfo.recfilename[0], '\0');
    }
    // A refused start must not leave an empty folder behind either.
    EXPECT_FALSE(testwav::exists("record_wav"));
    end_call();
    EXPECT_TRUE(completed().empty());
}

TEST_F(CallRecording, SecondMediaActiveOfTheCallStartsNothing)
{
    set("IfRecord", "1");
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);
    std::string first = recfilename();
    // The new caller id would give a different name even within the same second, so an unchanged
    // path proves that the second start did nothing.
    call_fields("3003", "", "");
    obj()->StartCallRecording(0);
    EXPECT_EQ(recfilename(), first);
}

// Names and the record frame's path by the dialled fields and the agent.
TEST_F(CallRecording, NamingAndRecordFrameByDialledFields)
{
    // In these cases a non-empty extra puts the agent's workno into the name, even when it is
    // empty; otherwise the caller id is used. The tail needs a sid: without one, extra is left out
    // of the frame although it still decides the name.
    struct Case {
        const char *callerid, *sid, *extra, *workno;
        const char *naming;   // the name's last part
        const char *tail;     // what follows the file name in recordfile
    } cases[] = {
        {"2001", "77", "note", "8001", "8001", "|77|note"},   // 2001|77|note
        {"2001", "note", "", "8001", "2001", "|note"},        // 2001||note
        {"2001", "", "", "8001", "2001", ""},                 // 2001
        {"2001", "", "note", "", "", ""},                     // no agent logged in
        {"..//etc\\x", "", "", "8001", "..__etc_x", ""},      // far end's text
    };
    connect_cti();
    set("IfRecord", "1");
    set("IfSendRecordMsg", "3");
    set("RecordDir", dir_.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.callerid + std::string("|") + c.sid + "|" + c.extra);
        // In the last case the slashes and the backslash each become "_" in the file name, so the
        // far end's text cannot point to another folder. The frame's caller id field still carries
        // the text unchanged.
        call_fields(c.callerid, c.sid, c.extra, c.workno);
        obj()->StartCallRecording(0);
        int32_t start;
        std::string name;
        {
            platform::Lock guard(obj()->m_CallLock);
            start = obj()->RecordInfo.starttime;
            name = obj()->RecordInfo.filename;
        }
        struct tm t = local_of(start);
        EXPECT_EQ(name, korvant::record_file_name(t, c.naming));
        EXPECT_EQ(recfilename(), korvant::record_day_folder(dir_, t) + "/" + name);
        end_call();

        // The state frame goes out before the record frame, and both come over one stream, so
        // these 28 bytes must be read first. The phone number stands at offset 4.
        Bytes idle = ctitest::frame(23, 28);
        ctitest::put_text(idle, 4, "6001");
        EXPECT_EQ(cti_.read_exact(28), idle);

        // The whole frame, byte for byte; only the duration is the clock's.
        Bytes rec = cti_.read_exact(456);
        ASSERT_EQ(rec.size(), 456u);
        int32_t duration = be32(rec, 32);
        EXPECT_GE(duration, 0);
        EXPECT_LE(duration, 2);
        // The record frame's parts: phone number at 4, call type at 24, start at 28, duration at
        // 32, caller id at 36 with 20 bytes, and recordfile at 56 with 400 bytes, which ends at
        // 456.
        Bytes want = ctitest::frame(48, 456);
        ctitest::put_text(want, 4, "6001");
        ctitest::put_be32(want, 24, 1);
        ctitest::put_be32(want, 28, start);
        ctitest::put_be32(want, 32, duration);
        ctitest::put_text(want, 36, c.callerid);
        // The frame's path starts with ".\record_wav\" whatever RecordDir says, and uses
        // backslashes. The first case gives a path such as
        // ".\record_wav\2024-03-05\2024-03-05_14-07-09_8001.wav|77|note".
        ctitest::put_text(want, 56, ".\\record_wav\\" + korvant::record_day(t) + "\\" + name + c.tail);
        EXPECT_EQ(rec, want);
        EXPECT_EQ(field(rec, 56, 400),
                  ".\\record_wav\\" + korvant::record_day(t) + "\\" + name + c.tail);
        // strSid is gone after the finish, strExtra stays.
        platform::Lock guard(obj()->m_CallLock);
        EXPECT_STREQ(obj()->strSid, "");
        EXPECT_STREQ(obj()->strExtra, c.extra);
    }
    // One notification for each case, although no recording file was ever written.
    EXPECT_EQ(completed().size(), 5u);
}

TEST_F(CallRecording, FullLengthNumbersFillTheFrameFieldsWithoutTerminator)
{
    connect_cti();
    set("IfRecord", "1");
    set("IfSendRecordMsg", "1");
    set("RecordDir", dir_.c_str());
    // 19-character identity and caller id: the longest the fields keep.
    call_fields("1234567890123456789", "", "", "8001", "9876543210987654321");
    obj()->StartCallRecording(0);
    end_call();
    Bytes state = cti_.read_exact(28);
    // 19 characters from offset 4 take bytes 4 to 22, and the next field starts at 24, so the
    // number must arrive uncut.
    EXPECT_EQ(field(state, 4, 20), "9876543210987654321");
    Bytes rec = cti_.read_exact(456);
    ASSERT_EQ(rec.size(), 456u);
    EXPECT_EQ(field(rec, 4, 20), "9876543210987654321");
    EXPECT_EQ(field(rec, 36, 20), "1234567890123456789");
}

TEST_F(CallRecording, CompressOneReportsTheGsmFileAndRemovesThePcm)
{
    struct Case {
        int compress;
        bool pcm_written;
        bool gsm;
        // Names have a resolution of one second. With the same caller id, a later case could get
        // the first one's name and find its GSM file on disk.
        const char *callerid;   // a name of its own
    } cases[] = {
        {1, true, true, "2001"},
        {2, true, false, "2002"},
        {0, true, false, "2003"},
        {1, false, false, "2004"},   // the engine recorded nothing: PCM names stay
    };
    connect_cti();
    set("IfRecord", "1");
    set("IfSendRecordMsg", "1");
    set("RecordDir", dir_.c_str());
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.compress) + (c.pcm_written ? " written" : " missing"));
        set("IfCompress", std::to_string(c.compress).c_str());
        call_fields(c.callerid, "", "");
        obj()->StartCallRecording(0);
        std::string pcm = recfilename();
        std::string gsm = korvant::gsm_form(pcm);
        if (c.pcm_written)
            write_recording(pcm);
        end_call();
        // The count grows by exactly one in each round, so back() below is this round's report and
        // not an older one.
        ASSERT_EQ(completed().size(), ++n);
        EXPECT_EQ(completed().back(), c.gsm ? gsm : pcm);
        // The PCM file remains only where it was written and not converted; a successful
        // conversion replaces it.
        EXPECT_EQ(testwav::exists(pcm), c.pcm_written && !c.gsm);
        if (c.gsm) {
            std::vector<uint8_t> bytes = testwav::read_file(gsm);
            ASSERT_GE(bytes.size(), 60u);
            // Offset 20 of a WAV file holds the format tag, and 0x31 is GSM 6.10.
            EXPECT_EQ(testwav::get_le16(bytes, 20), 0x31);
            // Each 65-byte block holds 320 samples: 8000 / 320 = 25 blocks, so 60 header bytes +
            // 1625 = 1685 bytes.
            EXPECT_EQ(bytes.size(), 60u + 65u * 25u);   // 8000 samples: 25 blocks of 320
        } else {
            EXPECT_FALSE(testwav::exists(gsm));
        }
        cti_.read_exact(28);
        Bytes rec = cti_.read_exact(456);
        ASSERT_EQ(rec.size(), 456u);
        // Only the last path part is compared, since the local path uses "/" and the frame's path
        // "\".
        std::string file = (c.gsm ? gsm : pcm).substr((c.gsm ? gsm : pcm).rfind('/') + 1);
        std::string path = field(rec, 56, 400);
        EXPECT_EQ(path.substr(path.rfind('\\') + 1), file);
    }
}

TEST_F(CallRecording, UploadOneQueuesOtherValuesReportAtOnce)
{
    set("IfRecord", "1");
    set("RecordDir", dir_.c_str());
    set("IfCompress", "1");

    // Any value but 1 reports at once.
    for (const char *v : {"0", "2", "-1"}) {
        set("IfUpload", v);
        call_fields("2001", "", "");
        obj()->StartCallRecording(0);
        end_call();
        EXPECT_EQ(completed().size(), 1u) << v;
        // Emptied so that the next value is again checked against a count of one.
        sink_.events.clear();
        RecordInfo out;
        // -1 means that the queue is empty, so the report did not also leave an entry for an
        // upload.
        EXPECT_EQ(record_queue_take(&RecordQueue, &out), -1);
    }

    // 1 with an upload thread: queued, reported later by the thread. The
    // stand-in thread takes nothing, so the entry waits in the queue.
    obj()->m_Upload.m_hUploadThread = std::make_unique<std::thread>([] {});
    set("IfUpload", "1");
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);
    // Path and start time are read now because the finish clears both from the record.
    std::string pcm = recfilename();
    int32_t start = starttime();
    write_recording(pcm);
    end_call();
    EXPECT_TRUE(completed().empty());
    RecordInfo out;
    ASSERT_EQ(record_queue_take(&RecordQueue, &out), 0);
    // The entry already carries the GSM names, so the conversion is done before the record is
    // queued and the upload thread gets the final file.
    EXPECT_EQ(out.recfilename, korvant::gsm_form(pcm));
    EXPECT_EQ(std::string(out.filename), korvant::gsm_form(pcm.substr(pcm.rfind('/') + 1)));
    EXPECT_STREQ(out.callerid, "2001");
    EXPECT_EQ(out.calltype, 1);
    EXPECT_EQ(out.starttime, start);
    EXPECT_GE(out.duration, 0);
    EXPECT_LE(out.duration, 2);
    EXPECT_FALSE(testwav::exists(pcm));
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), -1);
    // The record itself is cleared.
    platform::Lock guard(obj()->m_CallLock);
    EXPECT_EQ(obj()->RecordInfo.recfilename[0], '\0');
    EXPECT_EQ(obj()->RecordInfo.starttime, 0);
    EXPECT_EQ(obj()->m_Connected, 0);
}

// The recording's trace lines, byte for byte and in order, for a call that
// is compressed and queued.
TEST_F(CallRecording, TraceLinesOfARecordedCall)
{
    set("Iflog", "1");
    set("IfRecord", "1");
    set("RecordDir", dir_.c_str());
    set("IfCompress", "1");
    set("IfUpload", "1");
    // A thread object must be present for the record to be queued. This one ends at once and takes
    // nothing, so no upload adds lines of its own.
    obj()->m_Upload.m_hUploadThread = std::make_unique<std::thread>([] {});
    call_fields("2001", "77", "");
    obj()->StartCallRecording(0);
    std::string pcm = recfilename();
    int32_t start = starttime();
    write_recording(pcm);
    end_call();

    std::string day_folder = korvant::record_day_folder(dir_, local_of(start));
    std::string gsm = korvant::gsm_form(pcm);
    // The last line's "PhoneNo:" is followed by the caller id, 2001, and not by the control's own
    // number, 6001.
    std::vector<std::string> want = {
        "m_userdir :" + dir_,
        "recorddir :" + day_folder,
        "call end",
        "compress",
        "PhoneNo:2001,filename:" + gsm.substr(gsm.rfind('/') + 1) + ",recfilename:" + gsm +
            ",strSid:77",
    };
    // Picks the expected lines out of the log in the order they were written. Other lines are
    // allowed, but one that is missing, repeated or out of order makes the comparison fail.
    std::vector<std::string> got;
    for (const std::string &line : tamlin_lines())
        for (const std::string &w : want)
            if (line == w)
                got.push_back(line);
    EXPECT_EQ(got, want);
    RecordInfo out;
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), 0);
}

TEST_F(CallRecording, UploadOneWithoutUploadThreadReportsAtOnceAndKeepsTheFile)
{
    set("IfRecord", "1");
    set("RecordDir", dir_.c_str());
    set("IfUpload", "1");
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);
    std::string pcm = recfilename();
    write_recording(pcm);
    end_call();
    // With nobody to take an entry from the queue, the finish reports directly. IfCompress is not
    // set here, so the reported file is the PCM one.
    EXPECT_EQ(completed(), std::vector<std::string>{pcm});
    EXPECT_TRUE(testwav::exists(pcm));
    RecordInfo out;
    EXPECT_EQ(record_queue_take(&RecordQueue, &out), -1);
}

TEST_F(CallRecording, ConnectRecordOneLeavesAnUnansweredCallUnfinished)
{
    connect_cti();
    set("IfRecord", "1");
    set("IfSendRecordMsg", "1");
    set("RecordDir", dir_.c_str());
    set("ConnectRecord", "1");
    call_fields("2001", "sid", "");
    {
        platform::Lock guard(obj()->m_CallLock);
        // Undoes the m_Connected = 1 of call_fields, which makes this a call that was never
        // answered.
        obj()->m_Connected = 0;
    }
    obj()->StartCallRecording(0);
    std::string pcm = recfilename();
    write_recording(pcm);
    end_call();

    EXPECT_TRUE(completed().empty());
    EXPECT_TRUE(testwav::exists(pcm));
    EXPECT_EQ(g_CallState, 0);
    // The state word at offset 24 is 0 for idle. The CTI server hears of the call end even though
    // the recording is left unfinished.
    EXPECT_EQ(be32(cti_.read_exact(28), 24), 0);
    EXPECT_TRUE(cti_.quiet_for(200));   // no record frame
    EXPECT_EQ(recfilename(), pcm);
    {
        platform::Lock guard(obj()->m_CallLock);
        // m_Recording stays 1 because nothing was finished, and yet the call is armed again. That
        // lets the next call start its own recording over the old one.
        EXPECT_EQ(obj()->m_Recording, 1);
        EXPECT_EQ(obj()->m_RecordArmed, 1);
        EXPECT_STREQ(obj()->strSid, "sid");
    }

    // The next call starts a recording of its own over it; connected, it is
    // finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    call_fields("3003", "", "");
    obj()->StartCallRecording(0);
    std::string next = recfilename();
    EXPECT_NE(next, pcm);
    end_call();
    // The unanswered call's file is not reported later either; the list holds the second recording
    // alone.
    EXPECT_EQ(completed(), std::vector<std::string>{next});
}

TEST_F(CallRecording, IdleWithoutRecordingReportsIdleOnly)
{
    connect_cti();
    call_fields("2001", "sid", "extra");
    end_call();
    EXPECT_EQ(g_CallState, 0);
    EXPECT_EQ(be32(cti_.read_exact(28), 24), 0);
    EXPECT_TRUE(cti_.quiet_for(200));
    // The state change reaches the sink through the window's messages, so the test has to pump
    // them. Without that the wait would run out.
    ASSERT_TRUE(platform::pump_messages_until(
        [&] { return !events(DISPID_EV_CHANGESTATE).empty(); }, 2000));
    EXPECT_EQ(events(DISPID_EV_CHANGESTATE)[0].args, std::vector<std::string>{"0"});
    EXPECT_TRUE(completed().empty());
    platform::Lock guard(obj()->m_CallLock);
    // The sid is cleared by finishing a recording, not by going idle, so it survives here.
    EXPECT_STREQ(obj()->strSid, "sid");
    EXPECT_EQ(obj()->m_Connected, 0);
}

TEST_F(CallRecording, IdleOnAPositiveChannelChangesNothing)
{
    connect_cti();
    set("IfRecord", "1");
    set("RecordDir", dir_.c_str());
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);
    // Channel 1 this time. The call must go on: state, connection and running recording all stay
    // as they were.
    obj()->On_RecvIdle(1, 0, "");
    EXPECT_EQ(g_CallState, 1);
    EXPECT_TRUE(cti_.quiet_for(200));
    // Pumps for a moment so that a wrongly sent state event would have arrived before its absence
    // is checked.
    platform::pump_messages_for(50);
    EXPECT_TRUE(events(DISPID_EV_CHANGESTATE).empty());
    platform::Lock guard(obj()->m_CallLock);
    EXPECT_EQ(obj()->m_Connected, 1);
    EXPECT_EQ(obj()->m_Recording, 1);
    EXPECT_EQ(obj()->m_RecordArmed, 0);
}

TEST_F(CallRecording, CallEndingInItsStartSecondHasDurationZero)
{
    connect_cti();
    set("IfRecord", "1");
    set("IfSendRecordMsg", "1");
    set("RecordDir", dir_.c_str());
    call_fields("2001", "", "");
    // Start right after a second begins.
    time_t t0 = time(nullptr);
    // Waits up to 2 seconds for the clock to move on. A start late in a second, say at .999, could
    // end in the next one and give a duration of 1.
    for (int i = 0; i < 200 && time(nullptr) == t0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    obj()->StartCallRecording(0);
    end_call();
    cti_.read_exact(28);
    Bytes rec = cti_.read_exact(456);
    ASSERT_EQ(rec.size(), 456u);
    EXPECT_EQ(be32(rec, 32), 0);
}

// The time zone is set so that the recording starts at 23:59:58 local time
// and the call ends after midnight.
TEST_F(CallRecording, CallOverMidnightKeepsItsStartDay)
{
    connect_cti();
    set("IfRecord", "1");
    set("IfSendRecordMsg", "1");
    set("RecordDir", dir_.c_str());
    call_fields("2001", "", "");

    time_t now = time(nullptr);
    // Picks the offset that makes local time 23:59:58. At 10:00:00 UTC, now % 86400 is 36000, so
    // the sum is 50398; that exceeds 43200 and becomes -36002, and 36000 - 36002 is two seconds
    // before midnight. Adding 86400 before the modulo keeps the value from going negative.
    long offset = (86398L - static_cast<long>(now % 86400) + 86400L) % 86400L;   // local - UTC
    if (offset > 43200)
        offset -= 86400;
    long posix = -offset;   // POSIX TZ gives UTC - local
    char tz[32];
    // The sign is written separately and the parts use the absolute value. For posix = 36002 the
    // text is "XXX+10:00:02".
    snprintf(tz, sizeof tz, "XXX%c%02ld:%02ld:%02ld", posix < 0 ? '-' : '+', std::labs(posix) / 3600,
             std::labs(posix) / 60 % 60, std::labs(posix) % 60);
    // Copied into a string because the later setenv may invalidate the pointer from getenv. had_tz
    // tells an unset TZ from an empty one, which must be restored differently.
    std::string old_tz = getenv("TZ") ? getenv("TZ") : "";
    bool had_tz = getenv("TZ") != nullptr;
    setenv("TZ", tz, 1);
    // localtime_r need not look at TZ by itself, so tzset makes the new zone take effect before
    // the recording starts.
    tzset();
    obj()->StartCallRecording(0);
    int32_t start = starttime();
    struct tm begin = local_of(start);
    EXPECT_EQ(begin.tm_hour, 23);
    // Midnight is about two seconds away; the limit of 500 rounds, 5 seconds, keeps a wrong zone
    // from looping forever.
    for (int i = 0; i < 500 && local_of(static_cast<int32_t>(time(nullptr))).tm_mday == begin.tm_mday;
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    struct tm end = local_of(static_cast<int32_t>(time(nullptr)));
    EXPECT_NE(end.tm_mday, begin.tm_mday);
    std::string pcm = recfilename();
    end_call();

    std::string day = korvant::record_day(begin);
    EXPECT_EQ(pcm.substr(0, dir_.size() + 1 + day.size() + 1), dir_ + "/" + day + "/");
    // Skips the root, the day folder and their two slashes, then compares "YYYY-MM-DD_23": the
    // file name too keeps the start's day and hour.
    EXPECT_EQ(pcm.substr(dir_.size() + day.size() + 2, day.size() + 3), day + "_23");
    cti_.read_exact(28);
    Bytes rec = cti_.read_exact(456);
    ASSERT_EQ(rec.size(), 456u);
    EXPECT_GE(be32(rec, 32), 1);
    std::string prefix = ".\\record_wav\\" + day + "\\" + day + "_23";
    EXPECT_EQ(field(rec, 56, 400).substr(0, prefix.size()), prefix);

    if (had_tz)
        setenv("TZ", old_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(CallRecording, RootTooLongForTheRecordingPathRecordsNothing)
{
    set("Iflog", "1");
    // 255 characters of path in all, less the GSM form's four: the longest
    // root that still fits, and one more.
    std::string base = dir_ + "/";
    // The name has the same length for any date, so time 0 will do to measure it.
    std::string name_len_probe = korvant::record_file_name(local_of(0), "2001");
    // The name has 28 characters, so fits is 255 - 4 - 28 - 1 - 11 = 211. The whole path is then
    // 211 + 11 + 1 + 28 = 251, which leaves room for the four that the GSM form adds.
    size_t fits = 255 - 4 - name_len_probe.size() - 1 - 11;   // "/YYYY-MM-DD"
    std::string ok_root = base + std::string(fits - base.size(), 'r');
    std::string long_root = base + std::string(fits - base.size() + 1, 'l');
    ASSERT_TRUE(testwav::make_dirs(ok_root));
    // Both roots exist on disk, so the refusal below comes from the length and not from a missing
    // folder.
    ASSERT_TRUE(testwav::make_dirs(long_root));
    set("IfRecord", "1");

    set("RecordDir", ok_root.c_str());
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);
    EXPECT_EQ(recfilename().size(), 251u);
    end_call();
    EXPECT_EQ(completed().size(), 1u);

    set("RecordDir", long_root.c_str());
    call_fields("2001", "", "");
    obj()->StartCallRecording(0);
    EXPECT_EQ(recfilename(), "");
    {
        platform::Lock guard(obj()->m_CallLock);
        EXPECT_EQ(obj()->m_Recording, 0);
    }
    end_call();
    // Still the one report of the first call: a recording that did not start is not reported at
    // the end.
    EXPECT_EQ(completed().size(), 1u);
    EXPECT_NE(all_log_bytes().find("record path too long"), std::string::npos);
}

// Uploads to the FTP test server with the log on: the file lands in its day
// folder, also from a root written with "\", and the password is in no log
// line, whatever the outcome.
TEST_F(CallRecording, UploadsToTheFtpServerAndKeepThePasswordOutOfTheLog)
{
    const char kPassword[] = "Pw-7Qz9-secret";
    std::string ftp_root = dir_ + "/ftp";
    ASSERT_TRUE(testwav::make_dirs(ftp_root));
    ASSERT_TRUE(ftp_.Start(ftp_root, "agent", kPassword, dir_ + "/ftp-events.log"));
    set("Iflog", "1");
    set("IfRecord", "1");
    set("IfCompress", "1");
    set("IfUpload", "1");
    set("RecordDir", dir_.c_str());
    set("FtpServerIp", "127.0.0.1");
    set("FtpUserName", "agent");
    set("FtpPasswd", kPassword);
    {
        platform::Lock guard(obj()->m_CallLock);
        obj()->FtpPort = ftp_.port();
    }
    // The window is set before the thread starts, so the thread finds it in place from its first
    // upload on.
    obj()->m_Upload.m_hWnd = ctl_->hwnd();
    ASSERT_TRUE(upload_thread_start(&obj()->m_Upload));

    ASSERT_TRUE(testwav::make_dirs(dir_ + "/sub"));
    // The wrong password in the middle shows that the thread survives a failed login and still
    // uploads the next file. The third case names the folder "sub" with a backslash.
    struct Case {
        const char *password;
        bool uploaded;
        std::string root;      // RecordDir
        std::string on_disk;   // the folder it names
    } cases[] = {
        {kPassword, true, dir_, dir_},
        {"Wrong-4Xk2-secret", false, dir_, dir_},
        {kPassword, true, dir_ + "\\sub", dir_ + "/sub"},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.password) + " " + c.root);
        set("FtpPasswd", c.password);
        set("RecordDir", c.root.c_str());
        call_fields("2001", "", "");
        obj()->StartCallRecording(0);
        std::string pcm = recfilename();
        int32_t start = starttime();
        // rfind with position 0 can match at the start alone, so this tests that the path begins
        // with the folder on disk.
        EXPECT_EQ(pcm.rfind(c.on_disk + "/" + korvant::record_day(local_of(start)) + "/", 0), 0u)
            << pcm;
        write_recording(pcm);
        end_call();
        ++n;
        // The report comes from the upload thread's work, so the window's messages are pumped
        // while waiting. It arrives for the failed upload as well.
        ASSERT_TRUE(platform::pump_messages_until([&] { return completed().size() == n; }, 30000));
        std::string gsm = korvant::gsm_form(pcm);
        EXPECT_EQ(completed().back(), gsm);
        std::string remote = ftp_root + "/login/" + korvant::record_day(local_of(start)) + "/" +
                             gsm.substr(gsm.rfind('/') + 1);
        EXPECT_EQ(testwav::exists(remote), c.uploaded);
        // After a successful upload the local GSM file is removed, possibly a little later than
        // the report. After a failure it is the sole copy left and must stay.
        if (c.uploaded)
            EXPECT_TRUE(gone_within(gsm, 5000));
        else
            EXPECT_TRUE(testwav::exists(gsm));
        EXPECT_FALSE(testwav::exists(pcm));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));   // next name
    }
    // Checked after all three cases: exactly one box, from the wrong password, so the two good
    // uploads raised none.
    EXPECT_EQ(boxes_.wait_for(1, 5000),
              std::vector<std::string>{"fail create ftp session,please check your configuration!"});
    std::string logs = all_log_bytes();
    EXPECT_NE(logs.find("ftp connected success"), std::string::npos);
    // Finding these lines first proves that the log was on and covered the uploads; otherwise the
    // missing passwords below would mean nothing.
    EXPECT_NE(logs.find("PhoneNo:2001"), std::string::npos);
    EXPECT_EQ(logs.find(kPassword), std::string::npos);
    EXPECT_EQ(logs.find("Wrong-4Xk2-secret"), std::string::npos);
}

}  // namespace
