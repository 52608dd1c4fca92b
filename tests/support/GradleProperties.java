// What Gradle makes of android/key.properties: the file loaded with
// java.util.Properties from a FileInputStream, as the build file's loader does.
// Several files go in one run, each answered after a line "== {n}":
//   dump FILE...                 every key and value, sorted, as "hex(key) hex(value)" of their UTF-8
//                                bytes, or "error: {message}"
//   sign FILE APP_DIR [FILE APP_DIR]...
//                                opens the keystore that the file names (storeFile resolved against
//                                APP_DIR, as the app module's file() does) and its key entry:
//                                "opened {alias}", or "error: {message}"
import java.io.File;
import java.io.FileInputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.security.Key;
import java.security.KeyStore;
import java.util.Properties;
import java.util.TreeSet;

public class GradleProperties {
  static String hex(String s) {
    StringBuilder b = new StringBuilder();
    for (byte x : s.getBytes(StandardCharsets.UTF_8)) b.append(String.format("%02x", x & 0xff));
    return b.length() == 0 ? "-" : b.toString();
  }

  static Properties load(String file) throws Exception {
    Properties p = new Properties();
    try (FileInputStream in = new FileInputStream(file)) {
      p.load(in);
    }
    return p;
  }

  static void dump(PrintStream out, String file) throws Exception {
    Properties p = load(file);
    for (String key : new TreeSet<>(p.stringPropertyNames()))
      out.println(hex(key) + " " + hex(p.getProperty(key)));
  }

  static void sign(PrintStream out, String file, String appDir) throws Exception {
    Properties p = load(file);
    File store = new File(p.getProperty("storeFile"));
    if (!store.isAbsolute()) store = new File(appDir, p.getProperty("storeFile"));
    KeyStore ks = KeyStore.getInstance(store, p.getProperty("storePassword").toCharArray());
    Key key = ks.getKey(p.getProperty("keyAlias"), p.getProperty("keyPassword").toCharArray());
    if (key == null) throw new Exception("no key entry " + p.getProperty("keyAlias"));
    out.println("opened " + p.getProperty("keyAlias"));
  }

  public static void main(String[] args) throws Exception {
    PrintStream out = new PrintStream(System.out, true, "UTF-8");
    boolean signing = args[0].equals("sign");
    int step = signing ? 2 : 1;
    for (int i = 1, n = 0; i + step - 1 < args.length; i += step, ++n) {
      out.println("== " + n);
      try {
        if (signing) sign(out, args[i], args[i + 1]);
        else dump(out, args[i]);
      } catch (Exception e) {
        out.println("error: " + e);
      }
    }
  }
}
