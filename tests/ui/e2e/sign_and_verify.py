"""Signs a PDF from the running window and verifies the result there, as a person does: the
tokens screen to log in, the certificates screen to choose the RSA certificate, the sign screen
with the file dialog and the PIN dialog, the verify screen with the file dialog. Prints the
signed file's path on the first line and then every text the verify screen shows."""
import sys

from window_driver import Failure, Window, key, log, type_text

PIN = "1234"


def rail(window, name):
    def button():
        for role in ("check box", "push button", "toggle button"):
            node = window.find("^" + name + "$", role)
            if node is not None:
                return node
        return None

    window.click(window.wait(button, "the rail's " + name + " button"))


def enter_pin(window):
    # The PIN dialog's field has the focus; Enter confirms.
    window.wait_for("", "password text")
    type_text(PIN)
    key("Return")


def choose_in_file_dialog(window, path):
    # Qt's own dialog: its file name field has the focus; a full path and Enter choose the file.
    window.wait_for("^File name", None)
    type_text(path)
    key("Return")


def log_in(window):
    """The tokens screen's Login on the demo token, with its PIN."""
    rail(window, "Tokens")
    login = window.wait_for("^Login Tavrel Demo", "push button")
    window.wait_until_enabled(login, "Login")
    window.click(login)
    enter_pin(window)
    window.wait_for("^Logout Tavrel Demo|^Logout", "push button")
    log("window: logged in to the demo token")


def main(pdf):
    window = Window()
    log("window: the program is on the accessibility bus")

    log_in(window)

    rail(window, "Certificates")
    card = window.wait_for("^Demo Signer RSA$")
    window.click(card)
    log("window: chose the RSA certificate")

    rail(window, "Sign")
    window.click_named("^Click to select a file$", "push button")
    choose_in_file_dialog(window, pdf)
    window.wait_for("^contract.pdf$")
    sign = window.wait_for("^Sign Document$", "push button")
    window.wait_until_enabled(sign, "Sign Document")
    window.click(sign)
    enter_pin(window)
    window.wait_for("^Document Signed Successfully$")
    output = window.wait_for("^Output: ")
    signed = output.get_name()[len("Output: "):]
    log("window: signed into " + signed)

    rail(window, "Verify")
    window.click_named("^Select the original or signed file$", "push button")
    choose_in_file_dialog(window, signed)
    # The rail's Verify is a check box; the screen's own is the push button.
    verify = window.wait_for("^Verify$", "push button")
    window.wait_until_enabled(verify, "Verify")
    window.click(verify)
    window.wait_for("^(TOTAL-PASSED|TOTAL-FAILED|INDETERMINATE).*$|^Verification Error$", timeout=180)
    print(signed)
    for text in window.texts():
        print(text)


if __name__ == "__main__":
    try:
        main(sys.argv[1])
    except Failure as e:
        print("FAIL: " + str(e), file=sys.stderr)
        sys.exit(1)
