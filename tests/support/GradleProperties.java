// What Gradle makes of android/key.properties: the file loaded with
// java.util.Properties from a FileInputStream, as the build file's loader does.
//   dump FILE           every key and value, sorted, as "hex(key) hex(value)" of their UTF-8 bytes
//   sign FILE APP_DIR   opens the keystore that the file names (storeFile resolved against
//                       APP_DIR, as the app module's file() does) and its key entry
import java.io.File;
import java.io.FileInputStream;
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

  public static void main(String[] args) throws Exception {
    Properties p = new Properties();
    try (FileInputStream in = new FileInputStream(args[1])) {
      p.load(in);
    }
    if (args[0].equals("dump")) {
      for (String key : new TreeSet<>(p.stringPropertyNames()))
        System.out.println(hex(key) + " " + hex(p.getProperty(key)));
      return;
    }
    File store = new File(p.getProperty("storeFile"));
    if (!store.isAbsolute()) store = new File(args[2], p.getProperty("storeFile"));
    KeyStore ks = KeyStore.getInstance(store, p.getProperty("storePassword").toCharArray());
    Key key = ks.getKey(p.getProperty("keyAlias"), p.getProperty("keyPassword").toCharArray());
    if (key == null) throw new Exception("no key entry " + p.getProperty("keyAlias"));
    System.out.println("opened " + p.getProperty("keyAlias"));
  }
}
