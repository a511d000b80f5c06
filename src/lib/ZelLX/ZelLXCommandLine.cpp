/*
 * Wraps QCommandLineParser so that arguments that do not fit end in an EZelUsageError. The
 * constructor registers the options, Parse reads the arguments, and the checked Positional
 * compares what Parse left with the expected names, so Parse has to run first. When the parser
 * refuses the arguments, RaiseFor walks them again against FOptions to find the culprit. That walk
 * repeats the parser's rules, so a changed parser mode needs the same change there.
 */
#include "ZelLXCommandLine.h"

#include "ZelFormat.h"
#include "ZelResStrings.h"

namespace {

ZEL_RESOURCESTRING(SUnknownOption, "unknown option \"%s\"");
ZEL_RESOURCESTRING(SUnknownOptionFor, "unknown option \"%s\" for \"%s\"");
ZEL_RESOURCESTRING(SMissingValue, "missing value after \"%s\"");
ZEL_RESOURCESTRING(SUnexpectedValue, "\"%s\" takes no value");
ZEL_RESOURCESTRING(SMissingArgument, "missing %s");
ZEL_RESOURCESTRING(SMissingArgumentFor, "missing %s for \"%s\"");
ZEL_RESOURCESTRING(SExtraArgument, "unexpected argument \"%s\"");
ZEL_RESOURCESTRING(SExtraArgumentFor, "unexpected argument \"%s\" for \"%s\"");
ZEL_RESOURCESTRING(SBadCommandLine, "cannot read the command line: %s");

} // namespace

TZelCommandLine::TZelCommandLine(const QString& command, const QList<QCommandLineOption>& options,
                                 bool stopAtCommand)
    : FCommand(command), FOptions(options), FStopAtCommand(stopAtCommand) {
    // "-name" is "--name": no bundles of one-letter options to take apart.
    FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    if (stopAtCommand)
        FParser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // The parser and FOptions hold the same options; Find searches FOptions, so an option added to
    // the parser alone would be reported as unknown.
    for (const QCommandLineOption& option : options)
        FParser.addOption(option);
}

void TZelCommandLine::Parse(const QStringList& args) {
    // QCommandLineParser takes the first argument for the program's name.
    if (!FParser.parse(QStringList{QString()} + args))
        RaiseFor(args);
}

QStringList TZelCommandLine::Positional(const QStringList& names, qsizetype optional) const {
    const QStringList given = FParser.positionalArguments();
    // With three names and one optional, two are required: a single given argument fails here and
    // names[1] is reported as the first missing one.
    if (given.size() < names.size() - optional) {
        const QString missing = names[given.size()];
        throw EZelUsageError(FCommand.isEmpty() ? Format(SMissingArgument, {missing})
                                                : Format(SMissingArgumentFor, {missing, FCommand}));
    }
    if (given.size() > names.size()) {
        const QString extra = given[names.size()];
        throw EZelUsageError(FCommand.isEmpty() ? Format(SExtraArgument, {extra})
                                                : Format(SExtraArgumentFor, {extra, FCommand}));
    }
    // The list may be shorter than `names` when optional arguments were left out, so check its
    // size before reading those.
    return given;
}

// The pointer refers into FOptions and is valid as long as that list is unchanged; it is null when
// no option has this name.
const QCommandLineOption* TZelCommandLine::Find(const QString& name) const {
    for (const QCommandLineOption& option : FOptions)
        if (option.names().contains(name))
            return &option;
    return nullptr;
}

// The parser's own text does not name the argument as it was given; walk the arguments the
// way it does and name the first that does not fit.
void TZelCommandLine::RaiseFor(const QStringList& args) const {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--"))
            break;
        if (!arg.startsWith(u'-') || arg == QLatin1String("-")) {
            if (FStopAtCommand)
                break;
            continue;
        }
        // Only the first "=" separates: "--out=a=b" gives "--out" as written and "out" as the name
        // to look up.
        const qsizetype equals = arg.indexOf(u'=');
        const QString written = equals < 0 ? arg : arg.left(equals);
        const QString name = written.mid(written.startsWith(QLatin1String("--")) ? 2 : 1);
        const QCommandLineOption* option = Find(name);
        if (!option)
            throw EZelUsageError(FCommand.isEmpty() ? Format(SUnknownOption, {written})
                                                    : Format(SUnknownOptionFor, {written, FCommand}));
        const bool takesValue = !option->valueName().isEmpty();
        if (takesValue && equals < 0) {
            if (i + 1 >= args.size())
                throw EZelUsageError(Format(SMissingValue, {written}));
            // Steps over the value, so that in "--out -x" the "-x" is not examined as an option.
            ++i;
        } else if (!takesValue && equals >= 0) {
            throw EZelUsageError(Format(SUnexpectedValue, {written}));
        }
    }
    // Reached when the walk finds nothing wrong itself; the parser's own text is then the best
    // message left.
    throw EZelUsageError(Format(SBadCommandLine, {FParser.errorText()}));
}
