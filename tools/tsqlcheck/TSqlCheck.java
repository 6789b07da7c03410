// Parses T-SQL script files with the grammar in grammar/ and prints every
// syntax error as "file:line:column: message". Exit status 0 when all files
// parse, 1 otherwise. The grammar's keywords are upper case, so the parser
// sees each character upper-cased (the text itself is unchanged).
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.antlr.v4.runtime.BailErrorStrategy;
import org.antlr.v4.runtime.BaseErrorListener;
import org.antlr.v4.runtime.CharStream;
import org.antlr.v4.runtime.CharStreams;
import org.antlr.v4.runtime.CommonTokenStream;
import org.antlr.v4.runtime.RecognitionException;
import org.antlr.v4.runtime.Recognizer;
import org.antlr.v4.runtime.atn.PredictionMode;
import org.antlr.v4.runtime.misc.Interval;
import org.antlr.v4.runtime.misc.ParseCancellationException;

public class TSqlCheck {
  static final class UpperCaseStream implements CharStream {
    private final CharStream in;

    UpperCaseStream(CharStream in) { this.in = in; }

    public int LA(int i) {
      int c = in.LA(i);
      return c <= 0 ? c : Character.toUpperCase(c);
    }
    public String getText(Interval interval) { return in.getText(interval); }
    public void consume() { in.consume(); }
    public int mark() { return in.mark(); }
    public void release(int marker) { in.release(marker); }
    public int index() { return in.index(); }
    public void seek(int index) { in.seek(index); }
    public int size() { return in.size(); }
    public String getSourceName() { return in.getSourceName(); }
  }

  static final class Collector extends BaseErrorListener {
    final List<String> errors = new ArrayList<>();
    final String file;

    Collector(String file) { this.file = file; }

    @Override
    public void syntaxError(Recognizer<?, ?> recognizer, Object symbol, int line, int column,
                            String message, RecognitionException e) {
      String shown = message.length() > 300 ? message.substring(0, 300) + "..." : message;
      errors.add(file + ":" + line + ":" + (column + 1) + ": " + shown);
    }
  }

  // The fast SLL prediction first; only a file it cannot parse is parsed again
  // with full LL, which also gives the error messages.
  static List<String> check(String file) throws Exception {
    String text = new String(Files.readAllBytes(Path.of(file)), StandardCharsets.UTF_8);
    try {
      TSqlParser parser = parser(text, file, null);
      parser.getInterpreter().setPredictionMode(PredictionMode.SLL);
      parser.setErrorHandler(new BailErrorStrategy());
      parser.tsql_file();
      return List.of();
    } catch (ParseCancellationException e) {
      Collector errors = new Collector(file);
      parser(text, file, errors).tsql_file();
      return errors.errors;
    }
  }

  static TSqlParser parser(String text, String file, Collector errors) {
    TSqlLexer lexer = new TSqlLexer(new UpperCaseStream(CharStreams.fromString(text, file)));
    lexer.removeErrorListeners();
    TSqlParser parser = new TSqlParser(new CommonTokenStream(lexer));
    parser.removeErrorListeners();
    if (errors != null) {
      lexer.addErrorListener(errors);
      parser.addErrorListener(errors);
    }
    return parser;
  }

  public static void main(String[] args) throws Exception {
    int failed = 0;
    for (String file : args) {
      List<String> errors = check(file);
      // The first errors say what is wrong; later ones mostly follow from them.
      errors.stream().limit(10).forEach(System.out::println);
      if (errors.size() > 10)
        System.out.println(file + ": ... and " + (errors.size() - 10) + " more error(s)");
      if (!errors.isEmpty())
        failed++;
    }
    System.out.println("tsqlcheck: " + args.length + " file(s) parsed, " + failed + " with errors");
    System.exit(failed == 0 ? 0 : 1);
  }
}
