/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// One HTML page, one script, one style sheet and the logo: the files that
// the back end embeds and serves from memory.
export default defineConfig({
  // Every component is a <script setup> or a bare template: Vue's Options
  // API is left out of the script, which the page parses at every start.
  plugins: [vue({ features: { optionsAPI: false } })],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/index.js',
        assetFileNames: (info) => (info.names?.some((n) => n.endsWith('.css')) ? 'assets/index.css' : 'assets/[name][extname]'),
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // A test that mounts every view takes well under a second alone, but many
    // times that while the whole suite shares a busy machine; the bound only
    // catches a test that never ends.
    testTimeout: 60000,
  },
})
