// The parallel-port backend over a fake ppdev: which device an address is, how register
// writes reach the driver, the claim and release, and what the operator is told when the
// port cannot be used.
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/dro_port_report.h"
#include "support/ppdev_fake.h"
#include "platform/linux/ppdev_machine.h"
#include "platform/platform.h"
#include "acquire/port.h"
#include "shell/config.h"
#include "shell/shell.h"
#include "support/harness.h"

namespace {

using harness::read_file;

using linux_port::fake_ppdev_system;
using linux_port::ppdev_machine;
using strings = std::vector<std::string>;

// Runs the backend on a fake driver that logs its calls. A test adds ports to sys first and then
// touches the machine through m() or prepare, because the first write to a port register is what
// looks for the device and opens it.
class ppdev_port : public harness::dro_test {
protected:
    // The order matters: the port is released while the machine still exists, the platform lets go
    // of its pointer before the machine is destroyed, and the base fixture cleans up last.
    void TearDown() override {
        if (machine_) machine_->release();
        platform::attach(nullptr);
        machine_.reset();
        dro_test::TearDown();
    }
    // The backend, attached as the program's machine (made once the fake is set up).
    ppdev_machine& m() {
        if (!machine_) {
            machine_ = std::make_unique<ppdev_machine>(sys);
            // Set before the machine is attached, so that a failure on the very first register
            // write already has somewhere to go.
            machine_->set_startup_reporter(show_port_report);
            platform::attach(machine_.get());
        }
        return *machine_;
    }
    // The start-up writes: 0 to the data register, then 0x20 to the control register.
    void prepare(std::uint16_t base) {
        m().out8(base, 0);
        // The control register lies two above the data register. The cast is there because the
        // addition is done in int.
        m().out8(static_cast<std::uint16_t>(base + 2), 0x20);
    }
    // Calls logged since the last look.
    strings take_calls() {
        // Copies the log before clearing it, so that a check sees only what happened since the
        // previous one and start-up calls can be dropped by ignoring the result.
        strings c = sys.calls();
        sys.clear_calls();
        return c;
    }

    // Declared before machine_, which refers to it, so that members are destroyed in the right
    // order: the machine first, then the fake.
    fake_ppdev_system sys;

private:
    std::unique_ptr<ppdev_machine> machine_;
};

TEST_F(ppdev_port, address_is_matched_to_the_device_by_its_first_base_address) {
    struct entry {
        int n;
        const char* base_addr;
    };
    struct row {
        const char* what;
        std::vector<entry> ports;
        std::uint16_t address;
        const char* device;  // "" when no port matches
    };
    const row rows[] = {
        {"one port, one address", {{0, "888\n"}}, 888, "/dev/parport0"},
        {"base and extended block, tab", {{0, "888\t1912\n"}}, 888, "/dev/parport0"},
        {"several ports, blanks", {{0, "956  1980\n"}, {1, "632 1656\n"}, {2, "888\t1912\n"}}, 632, "/dev/parport1"},
        {"the extended block is no data register", {{0, "888\t1912\n"}}, 1912, ""},
        {"no port at the address", {{0, "632\n"}}, 888, ""},
        {"empty base-addr entry", {{0, ""}}, 888, ""},
        {"no ports at all", {}, 888, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fake_ppdev_system fake;
        for (const entry& e : r.ports) fake.add_port(e.n, e.base_addr).data = 0x2A;
        fake.add_folder_entry(linux_port::parport_folder, "default");  // the driver's settings, no port
        plain.output.clear();
        keys({' '});
        ppdev_machine machine(fake);
        machine.set_startup_reporter(show_port_report);
        platform::attach(&machine);
        machine.out8(r.address, 0);
        EXPECT_EQ(machine.device(), r.device);
        EXPECT_EQ(machine.in8(r.address), *r.device ? 0x2A : ppdev_machine::floating_bus);
        if (*r.device) {
            EXPECT_TRUE(fake.dev(r.device).claimed);
            EXPECT_EQ(plain.output, "");
            EXPECT_EQ(machine.not_counting(), nullptr);
        } else {
            EXPECT_EQ(plain.output.find("\nNo parallel port at address " + std::to_string(r.address) + " (0x"), 0u)
                << plain.output;
            EXPECT_STREQ(machine.not_counting(), "NO PARALLEL PORT");
            // A PC that shows no port at all is told of the other way to count.
            const bool ports_found = plain.output.find("Ports found") != std::string::npos;
            EXPECT_EQ(plain.output.find("--counter") != std::string::npos, !ports_found) << plain.output;
        }
        machine.release();
        platform::attach(nullptr);
        EXPECT_EQ(fake.open_descriptors(), 0);
        console::clear_keys();
    }
}

TEST_F(ppdev_port, no_port_message_names_the_address_and_the_ports_there_are) {
    sys.add_port(0, "632\t1656\n");
    sys.add_port(1, "956\n");
    keys({' '});
    prepare(888);
    EXPECT_EQ(plain.output,
              "\nNo parallel port at address 888 (0x378). Ports found: 632 (0x278) (/dev/parport0), "
              "956 (0x3BC) (/dev/parport1).\n"
              "The readout runs without the port and counts nothing.\n"
              "Press any key to continue...");
    // prepare makes two register writes, yet the operator is asked only once.
    EXPECT_EQ(plain.key_waits, 1);
    // Nothing was opened, and the absent port reads a constant byte.
    EXPECT_EQ(take_calls(), strings{});
    EXPECT_EQ(m().in8(888), 0xFF);
    // The 0x20 written to the control register is not remembered when there is no port: this read
    // gives 0xFF like the data register.
    EXPECT_EQ(m().in8(890), 0xFF);
}

TEST_F(ppdev_port, start_up_claims_exclusively_with_the_data_lines_as_inputs_and_exit_releases) {
    sys.add_port(0, "888\t1912\n");
    prepare(888);
    // The first write opens the device; exclusive use is asked for before the claim, and the lines
    // are inputs before the data byte goes out. The second write, 0x20, then yields the last two
    // calls: bit 5 becomes PPDATADIR, and the four pin bits are 0.
    EXPECT_EQ(take_calls(), (strings{"open /dev/parport0", "PPEXCL", "PPCLAIM", "PPDATADIR 1", "PPWCONTROL 0x00",
                                     "PPWDATA 0", "PPDATADIR 1", "PPWCONTROL 0x00"}));
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(sys.dev("/dev/parport0").reverse, 1);
    m().release();
    EXPECT_EQ(take_calls(), (strings{"PPRELEASE", "close /dev/parport0"}));
    EXPECT_FALSE(sys.dev("/dev/parport0").claimed);
    EXPECT_EQ(sys.open_descriptors(), 0);  // the interrupt thread's wake-up too
    // After the release nothing reopens the port.
    m().out8(888, 0);
    EXPECT_EQ(take_calls(), strings{});
}

TEST_F(ppdev_port, control_writes_are_translated_and_read_back_as_written) {
    auto& dev = sys.add_port(0, "888\n");
    prepare(888);
    take_calls();
    // The rows run on one machine and depend on their order, since each write is compared with the
    // state the one before it left. After 0x10 has switched interrupts on, going to 0x11 changes
    // the strobe and gives a pulse, whereas 0x01 after 0x00 is a plain write.
    struct row {
        const char* what;
        std::uint8_t value;
        strings calls;
        std::uint8_t pins;
    };
    // Bits 4 and 5 never reach PPWCONTROL: 0x2F goes out as 0x0F. Bit 5 leads to a PPDATADIR call
    // only when it goes from clear to set, so 0x2F right after the start-up 0x20 gives none and
    // the last row gives one.
    const row rows[] = {
        {"pins 0 to 3 as they are", 0x2F, {"PPWCONTROL 0x0F"}, 0x0F},
        {"bit 5 cleared keeps the lines inputs", 0x0A, {"PPWCONTROL 0x0A"}, 0x0A},
        {"interrupt on, strobe low", 0x10, {"PPWCONTROL 0x00"}, 0x00},
        {"strobe toggled in interrupt mode: a pulse", 0x11, {"PPWCONTROL 0x01", "PPWCONTROL 0x00"}, 0x00},
        {"and back: the same pulse", 0x10, {"PPWCONTROL 0x01", "PPWCONTROL 0x00"}, 0x00},
        {"other pins in interrupt mode", 0x16, {"PPWCONTROL 0x06"}, 0x06},
        {"interrupt off", 0x00, {"PPWCONTROL 0x00"}, 0x00},
        {"strobe without interrupts: one write", 0x01, {"PPWCONTROL 0x01"}, 0x01},
        {"bit 5 set again: lines as inputs", 0x21, {"PPDATADIR 1", "PPWCONTROL 0x01"}, 0x01},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        m().out8(890, r.value);
        strings calls = take_calls();
        std::erase(calls, "PPCLRIRQ");  // switching delivery on drops stale edges
        EXPECT_EQ(calls, r.calls);
        EXPECT_EQ(dev.pins, r.pins);
        EXPECT_EQ(dev.reverse, 1);
        // The register reads back the byte as written, not the pins: after 0x11 the pulse has left
        // the pins at 0x00, yet the read still gives 0x11.
        EXPECT_EQ(m().in8(890), r.value);
    }
}

TEST_F(ppdev_port, data_and_status_reads_come_from_the_driver) {
    auto& dev = sys.add_port(0, "888\n");
    prepare(888);
    take_calls();
    // The values are changed in the fake between reads, so a backend that kept an earlier byte
    // would fail here.
    for (std::uint8_t b : {0x00, 0x15, 0x3F, 0xC0}) {
        dev.data = b;
        EXPECT_EQ(m().in8(888), b);
    }
    dev.status = 0x5F;
    EXPECT_EQ(m().in8(889), 0x5F);
    m().out8(889, 0x12);  // the status register is read only
    // Covers the reads above as well as the status write: none of them leaves an entry in the log.
    EXPECT_EQ(take_calls(), strings{});
    EXPECT_EQ(m().in8(1000), 0xFF);  // an address with nothing behind it
}

TEST_F(ppdev_port, a_changed_address_moves_to_its_device_at_once_and_a_failure_later_is_silent) {
    auto& lpt1 = sys.add_port(0, "888\t1912\n");
    auto& lpt2 = sys.add_port(1, "632\t1656\n");
    lpt1.data = 0x11;
    lpt2.data = 0x22;
    prepare(888);
    m().out8(890, 0x23);  // pins 0 and 1 set: they follow the port to its new address
    take_calls();

    m().out8(632, 0);  // the LPT Port dialog's write to the new data register
    EXPECT_EQ(take_calls(), (strings{"PPRELEASE", "close /dev/parport0", "open /dev/parport1", "PPEXCL", "PPCLAIM",
                                     "PPDATADIR 1", "PPWCONTROL 0x03", "PPWDATA 0"}));
    EXPECT_EQ(m().device(), "/dev/parport1");
    EXPECT_EQ(m().in8(632), 0x22);
    EXPECT_EQ(m().in8(888), 0xFF);
    EXPECT_FALSE(lpt1.claimed);
    EXPECT_EQ(m().not_counting(), nullptr);

    // A custom address two above the base is that port's control register, as on a PC.
    m().out8(634, 0x20);
    EXPECT_EQ(m().device(), "/dev/parport1");

    // While the screen is up a failure says nothing and leaves the port absent.
    lpt1.claim_error = ENXIO;
    m().out8(888, 0);
    EXPECT_EQ(m().device(), "");
    EXPECT_EQ(m().in8(888), 0xFF);
    EXPECT_STREQ(m().not_counting(), "PARALLEL PORT NOT OPEN");
    m().out8(956, 0);  // no port there at all
    EXPECT_EQ(m().device(), "");
    EXPECT_STREQ(m().not_counting(), "NO PARALLEL PORT");
    EXPECT_EQ(plain.output, "");
    EXPECT_EQ(plain.key_waits, 0);

    // Choosing the port again tries again.
    lpt1.claim_error = 0;
    m().out8(888, 0);
    EXPECT_EQ(m().device(), "/dev/parport0");
    EXPECT_EQ(m().in8(888), 0x11);
    EXPECT_EQ(m().not_counting(), nullptr);
}

TEST_F(ppdev_port, each_failure_at_start_up_is_a_plain_message_with_a_key_wait) {
    // The three error fields make the open, the request for exclusive use or the claim fail, and 0
    // lets that step pass. An irq of -1 stands for a port without an interrupt.
    struct row {
        const char* what;
        int open_error, excl_error, claim_error;
        int irq;
        unsigned int modes;
        int16 irq_wanted;
        std::string message;
        bool port_kept;
    };
    // Ends the messages for a port that cannot be used at all. The two rows with port_kept true
    // and a message have their own ending, since the readout goes on using the port there.
    const std::string go_on = "The readout runs without the port and counts nothing.\nPress any key to continue...";
    // PARPORT_MODE_TRISTATE says that the data lines can be switched to inputs. The row that
    // leaves it out gets the message about the BIOS setup.
    const unsigned int bidirectional = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    const row rows[] = {
        {"no permission", EACCES, 0, 0, 7, bidirectional, 0,
         "\nNo permission to use the parallel port at 888 (0x378), /dev/parport0.\n"
         "Join the lp group: sudo usermod -aG lp $USER, then log in again.\n" + go_on, false},
        {"held by another driver", 0, 0, ENXIO, 7, bidirectional, 0,
         "\nThe parallel port at 888 (0x378), /dev/parport0, is busy: another program or driver\n"
         "holds it (the printer driver lp, say: sudo rmmod lp).\n" + go_on, false},
        {"device busy at open", EBUSY, 0, 0, 7, bidirectional, 0,
         "\nThe parallel port at 888 (0x378), /dev/parport0, is busy: another program or driver\n"
         "holds it (the printer driver lp, say: sudo rmmod lp).\n" + go_on, false},
        {"no ppdev device file", ENOENT, 0, 0, 7, bidirectional, 0,
         "\nThe parallel port at 888 (0x378) has no /dev/parport0: load the ppdev module\n"
         "(sudo modprobe ppdev).\n" + go_on, false},
        {"some other error", 0, EIO, 0, 7, bidirectional, 0,
         "\nThe parallel port at 888 (0x378), /dev/parport0, cannot be used: Input/output error.\n" + go_on, false},
        {"no interrupt, interrupt reading on", 0, 0, 0, -1, bidirectional, 1,
         "\nThe parallel port at 888 (0x378), /dev/parport0, has no interrupt, so interrupt\n"
         "reading counts nothing (polling works: O in the main menu). Give it one with the\n"
         "parport_pc module's irq= option, e.g. modprobe parport_pc io=0x378 irq=7.\n"
         "Press any key to continue...", true},
        {"data lines cannot be inputs", 0, 0, 0, 7, PARPORT_MODE_PCSPP, 0,
         "\nThe parallel port at 888 (0x378), /dev/parport0, cannot switch its data\n"
         "lines to inputs, so the encoders cannot be read: set the port to PS/2 or EPP\n"
         "mode in the BIOS setup.\nPress any key to continue...", true},
        {"no interrupt is no matter while polling", 0, 0, 0, -1, bidirectional, 0, "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fake_ppdev_system fake;
        auto& dev = fake.add_port(0, "888\t1912\n", r.irq);
        dev.open_error = r.open_error;
        dev.excl_error = r.excl_error;
        dev.claim_error = r.claim_error;
        dev.modes = r.modes;
        dev.data = 0x05;
        // Set before prepare_port because it decides whether a missing interrupt is worth a
        // message: the last row has no interrupt either, but it is polling and stays silent.
        irq_on = r.irq_wanted;
        plain.output.clear();
        plain.key_waits = 0;
        keys({' '});
        {
            // The block ends the machine's life before the checks after it. There is no call to
            // release here, so those checks show that the destructor gives up the claim and closes
            // the descriptors.
            ppdev_machine machine(fake);
            machine.set_startup_reporter(show_port_report);
            platform::attach(&machine);
            prepare_port();
            EXPECT_EQ(plain.output, r.message);
            EXPECT_EQ(plain.key_waits, r.message.empty() ? 0 : 1);
            EXPECT_EQ(machine.device(), r.port_kept ? "/dev/parport0" : "");
            EXPECT_EQ(machine.in8(888), r.port_kept ? 0x05 : 0xFF);
            // A second touch at start-up does not repeat the message.
            machine.out8(888, 0);
            // Still the count from the first touch. Only one key was queued, so a second message
            // would also find no key to read.
            EXPECT_EQ(plain.key_waits, r.message.empty() ? 0 : 1);
            platform::attach(nullptr);
        }
        EXPECT_FALSE(dev.claimed);
        EXPECT_EQ(fake.open_descriptors(), 0);
        console::clear_keys();
    }
}

TEST_F(ppdev_port, no_interrupt_message_names_the_line_chosen_and_the_address) {
    sys.add_port(2, "956\n", -1);
    lpt_data_port = 956;
    irq_on = 1;
    // The line number in the message comes from these settings: mask bit 0x20 is bit 5, and on a
    // PC the vector for IRQ 5 is 8 + 5 = 13. The address 956 is shown in hexadecimal, 0x3BC.
    irq_mask_bit = 0x20;
    irq_vector = 13;
    // Called for its effect: it makes the machine and attaches it, so that prepare_port has a port
    // to write to.
    m();
    keys({' '});
    prepare_port();
    EXPECT_NE(plain.output.find("e.g. modprobe parport_pc io=0x3BC irq=5.\n"), std::string::npos) << plain.output;
}

TEST_F(ppdev_port, the_machine_reports_what_it_found_once_whatever_the_program_settings) {
    sys.add_port(0, "888\t1912\n", -1);
    std::vector<linux_port::startup_report> reports;
    // Takes the place of the reporter that prints, so what the machine found can be looked at
    // apart from what the operator is told.
    m().set_startup_reporter([&](const linux_port::startup_report& r) { reports.push_back(r); });
    for (int16 wanted : {0, 1}) {
        irq_on = wanted;
        prepare(888);
    }
    prepare(632);  // a later move is no start-up: nothing more is reported
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].base, 888);
    EXPECT_EQ(reports[0].device, "/dev/parport0");
    EXPECT_EQ(reports[0].problem, "");
    // The one report is made on the first pass, with irq_on at 0, and still says that the
    // interrupt is missing. Leaving that out while polling is the work of show_port_report, not of
    // the machine.
    EXPECT_TRUE(reports[0].no_interrupt);
    EXPECT_EQ(plain.output, "");
}

// The whole run with no parallel port: the message, then the menu, and settings kept.
class ppdev_program : public ppdev_port {
protected:
    // Notes, at each key wait of the plain console, whether the menu is already drawn.
    struct watching_console final : console::plain_console {
        void write(std::string_view text) override { output += text; }
        void wait_key() override {
            // Looks at the screen before it takes the key, so the entry tells what was there when
            // the operator was asked. It then uses up one queued key, as a real wait would.
            menu_seen.push_back(console::text_at(1, 19, 15) == "DIGITAL READOUT");
            (void)console::get_key();
        }
        std::string output;
        std::vector<bool> menu_seen;
    } watching;
};

TEST_F(ppdev_program, without_a_port_the_run_says_so_then_shows_the_menu_and_saves_the_defaults) {
    // Replaces the fixture's plain console before the run, so both start-up messages and their key
    // waits go to the watching one.
    console::set_plain_console(&watching);
    m();
    // Dismiss the missing encode.cfg, then the missing port; "q", "y" at the menu.
    keys({' ', ' ', 'q', 'y'});
    EXPECT_EQ(program_main(), 0);
    EXPECT_EQ(watching.output.find("\nENCODE.CFG file does not exist"), 0u);
    const auto at = watching.output.find("\nNo parallel port at address 888 (0x378)");
    EXPECT_NE(at, std::string::npos) << watching.output;
    // Two entries mean two waits, and both came before the menu was drawn: a message printed later
    // would be lost under the screen.
    EXPECT_EQ(watching.menu_seen, (std::vector<bool>{false, false}));
    EXPECT_EQ(text(1, 19, 15), "DIGITAL READOUT");
    EXPECT_EQ(text(12, 23, 34), "Are you sure you want to exit? y/n");
    EXPECT_EQ(text(4, 62, 9), "LPT1 IRQ7");
    // configuration_text describes the settings in force, so they are put back to the defaults
    // first to give the text the run should have saved.
    set_defaults();
    EXPECT_EQ(read_file("encode.cfg"), configuration_text());
}

TEST_F(ppdev_program, a_port_that_cannot_be_used_changes_no_setting) {
    // Interrupt reading on LPT2; LPT2 is held by the printer driver.
    set_defaults();
    // The settings ask for LPT2 with interrupts, while the free port below is at 888. The run must
    // neither move to that port nor save another address.
    lpt_data_port = 632;
    irq_on = 1;
    time_display = 25;
    // Taken before the run and compared byte for byte with the file afterwards, so a setting
    // changed because of the busy port would show.
    const std::string before = configuration_text();
    std::ofstream("encode.cfg", std::ios::binary) << before;
    sys.add_port(0, "888\n");
    sys.add_port(1, "632\n").claim_error = ENXIO;
    m();
    // One blank is enough here: encode.cfg exists, so only the message about the busy port waits
    // for a key.
    keys({' ', 'q', 'y'});
    EXPECT_EQ(program_main(), 0);
    EXPECT_NE(plain.output.find("632 (0x278), /dev/parport1, is busy"), std::string::npos) << plain.output;
    EXPECT_EQ(plain.key_waits, 1);
    EXPECT_EQ(read_file("encode.cfg"), before);
    EXPECT_EQ(m().device(), "");
}

TEST_F(ppdev_program, a_run_with_the_port_claims_it_and_releases_it_at_exit) {
    // With the file in place and the port present nothing waits at start-up, and the two keys both
    // reach the menu.
    std::ofstream("encode.cfg", std::ios::binary) << configuration_text();
    sys.add_port(0, "888\t1912\n");
    m();
    keys({'q', 'y'});
    EXPECT_EQ(program_main(), 0);
    EXPECT_EQ(plain.output, "");
    // The port is still claimed when program_main returns. Giving it up is a separate step for the
    // caller, done by the release below.
    EXPECT_TRUE(sys.dev("/dev/parport0").claimed);
    take_calls();
    m().release();
    EXPECT_EQ(take_calls(), (strings{"PPRELEASE", "close /dev/parport0"}));
    EXPECT_EQ(sys.open_descriptors(), 0);
}

}  // namespace
