"""The window from a fresh support folder, as a person uses it: the driver scan in Settings
chooses SoftHSM2, the tokens screen logs in to the demo token, the certificates screen's search
finds the RSA certificate, the sign screen signs a text file, the logs screen exports the logs.
Every step waits for what the window or the disk shows, never for a fixed time. Prints one
"ok" line per step; the calling script checks the files.

    window_tour.py SUPPORT_DIR DOCUMENT EXPORTED_LOG"""
import os
import sys

from sign_and_verify import choose_in_file_dialog, enter_pin, log_in, rail
from window_driver import Failure, Window, key, log, name_of, nodes, role_of, type_text


def file_holds(path, text):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return text in f.read()
    except OSError:
        return False


def main(support, document, exported):
    window = Window()
    log("window: the program is on the accessibility bus")

    rail(window, "Settings")
    window.click_named("Auto Detect$", "push button")
    # The settings screen under the dialog names SoftHSM2 too: look inside the dialog only.
    dialog = window.wait_for("^Detected Drivers$", "dialog")
    window.click(window.wait(lambda: next((n for n in nodes(dialog) if role_of(n) == "label" and
                                           name_of(n) == "SoftHSM2"), None), "SoftHSM2 in the dialog"))
    settings = os.path.join(support, "settings.json")
    window.wait(lambda: file_holds(settings, "libsofthsm2.so"), "the chosen module in " + settings)
    print("ok   the scan offers SoftHSM2; choosing it stores the module")

    log_in(window)

    rail(window, "Certificates")
    window.click(window.wait_for("^Search certificates", "text"))
    type_text("RSA")
    # The search leaves only the RSA certificate.
    window.wait(lambda: window.find("^Demo Signer EC$") is None and window.find("^Demo Signer RSA$"),
                "the search to leave only the RSA certificate")
    window.click(window.find("^Demo Signer RSA$"))
    print("ok   logged in and chose the RSA certificate")

    rail(window, "Sign")
    window.click_named("^Click to select a file$", "push button")
    choose_in_file_dialog(window, document)
    window.wait_for("^" + os.path.basename(document) + "$")
    sign = window.wait_for("^Sign Document$", "push button")
    window.wait_until_enabled(sign, "Sign Document")
    window.click(sign)
    enter_pin(window)
    window.wait(lambda: os.path.exists(document + ".p7s") and os.path.getsize(document + ".p7s") > 0,
                "a signature next to the document")
    print("ok   signed from the sign screen: " + os.path.basename(document) + ".p7s")

    rail(window, "Logs")
    window.click_named("^Export$", "push button")
    window.wait_for("^File name")
    key("ctrl+a")
    type_text(exported)
    key("Return")
    window.wait(lambda: file_holds(exported, "Document signed successfully"), "the exported logs")
    print("ok   the logs screen exports the logs")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:4])
    except Failure as e:
        print("FAIL: " + str(e), file=sys.stderr)
        sys.exit(1)
