/*
 * Puts together the usage and version texts and returns them; it neither prints nor reads
 * arguments.
 */
#include "app/commandLine.h"

#include "config/versionInfo.h"

commandLineTexts vandrelCommandLine() {
    commandLineTexts texts;
    // One literal made of adjacent pieces, so each line needs its own \n and a comma between
    // pieces would break it. The verbs, signals and exit statuses are plain text that must be kept
    // in step by hand with the code that implements them.
    texts.usage =
        "Usage: vandrel [run|daemon] [station.conf]\n"
        "       vandrel --help | -h | --version\n"
        "\n"
        "  run       plays in the foreground (also without a verb)\n"
        "  daemon    detaches and plays from \"/\"; station.conf must name a readable file\n"
        "  Without a file name the *.conf files of the working folder are offered on the console.\n"
        "\n"
        "Signals:\n"
        "  SIGINT, SIGQUIT, SIGTERM  stop\n"
        "  SIGWINCH                  next song\n"
        "  SIGHUP                    rotate the log\n"
        "  SIGUSR1                   reload the playlist\n"
        "  SIGUSR2                   toggle shuffle\n"
        "\n"
        "Exit status: 0 stopped; 253 a worker's fatal error ended the station; 254 the station could\n"
        "not start (the log's last error line says why); 255 a bad command line, a configuration the\n"
        "daemon cannot use, a log file that cannot be opened or a restart that failed.\n";
    // Gives the form "name version (built date)".
    texts.version = serviceName().toStdString() + " " + versionString().toStdString() + " (built " + buildDate() + ")";
    return texts;
}
